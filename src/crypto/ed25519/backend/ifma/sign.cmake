# Batch key derivation and signing on the AVX-512 IFMA backend: the 8-lane
# constant-time fixed-base multiplication, its comb table, and the scrub of
# stack and registers after the secret kernels. Included from
# src/crypto/ed25519/CMakeLists.txt, so paths are relative to that
# directory. Only these sources get the AVX-512 flags.

# The comb table in the 52-bit limb format, written by the same generator
# as the other tables.
set(TORVEL_IFMA_COMB_TABLE ${TORVEL_ED25519_GENERATED}/crypto/ed25519/backend/ifma/base_comb52.inc)
add_custom_command(
  OUTPUT ${TORVEL_IFMA_COMB_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TORVEL_ED25519_GENERATED}/crypto/ed25519/backend/ifma
  COMMAND torvel_gen_base_tables --comb52 ${TORVEL_IFMA_COMB_TABLE}
  DEPENDS torvel_gen_base_tables
  COMMENT "Generating the Ed25519 radix-2^52 comb table"
  VERBATIM)
add_custom_target(torvel_ed25519_ifma_comb_table DEPENDS ${TORVEL_IFMA_COMB_TABLE})
add_dependencies(torvel_ledger torvel_ed25519_ifma_comb_table)

set(TORVEL_IFMA_SIGN_SOURCES
  backend/ifma/mul_base_x8.cc
  backend/ifma/scrub.cc
  backend/ifma/sign.cc)
target_sources(torvel_ledger PRIVATE ${TORVEL_IFMA_SIGN_SOURCES})
torvel_avx512_sources(${TORVEL_IFMA_SIGN_SOURCES})
