// The AVX-512 parts of test_ifma_sign, behind plain functions: the only code
// of that test compiled with the AVX-512 flags (ifma_sign_kernels.cc). The
// header is free of intrinsics and vector types, so the test itself, its
// GoogleTest registration and everything it inlines are built without those
// flags and run on any x86-64 CPU; only these functions need AVX-512 IFMA,
// so call them only where supported(Backend::avx512_ifma) is true.
//
// Thread-safety: pure functions over their arguments (and the calling
// thread's registers).
#pragma once

#include <cstdint>

#include "crypto/ed25519/backend/ifma/lanes.h"

namespace torvel::ed25519::backend::ifma::test_kernels {

// One coordinate of eight lanes as mul_base_x8 left it: limbs[i][lane] is
// the 52-bit limb i (weight 2^(52 i)) of lane `lane`, unconverted.
struct Limbs52x8 {
  std::uint64_t limbs[5][LANES];
};

// The extended coordinates X, Y, Z, T of eight points.
struct ExtendedLimbs52x8 {
  Limbs52x8 X, Y, Z, T;
};

// Lane l of the result is mul_base_x8(scalars) in lane l, its limbs stored
// as they are. In: as mul_base_x8 (bit 255 of each scalar clear).
ExtendedLimbs52x8 mul_base_x8_limbs(const std::uint8_t (&scalars)[LANES][32]);

// What the probe read back: the low 128 bits of zmm0, all of zmm16 and
// zmm31, and the mask registers k1 and k7.
struct RegisterProbe {
  alignas(64) std::uint64_t xmm0[2], zmm16[8], zmm31[8];
  std::uint64_t k1, k7;
};

// Sets zmm0, zmm16, zmm31, k1 and k7 to all ones, calls
// scrub_after_secret_kernels() if `scrub`, and reads them back (of zmm0 only
// the low 128 bits: the compiler may put a vzeroupper before the read,
// which clears the rest of zmm0-15 anyway).
RegisterProbe registers_after(bool scrub);

}  // namespace torvel::ed25519::backend::ifma::test_kernels
