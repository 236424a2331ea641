# The AVX-512 IFMA batch key derivation and signing (and its fixed-base
# multiplication) against the portable engine and OpenSSL. Included from
# tests/CMakeLists.txt after find_package(GTest). The test reads the 8-lane
# vector types directly, so it gets the AVX-512 flags; every case skips on
# CPUs without AVX-512 IFMA before touching them.
include(GoogleTest)
add_executable(test_ifma_sign ${CMAKE_CURRENT_LIST_DIR}/test_ifma_sign.cc)
torvel_avx512_sources(${CMAKE_CURRENT_LIST_DIR}/test_ifma_sign.cc)
target_link_libraries(test_ifma_sign
  PRIVATE torvel_ledger torvel_test_reference GTest::gtest_main torvel_warnings)
gtest_discover_tests(test_ifma_sign TEST_PREFIX "ifma_sign." DISCOVERY_TIMEOUT 60)
