// The AVX2 side of rare_path_kernels.h. Compiled with the AVX2 flag, so it
// keeps to plain loops and C arrays (as vector_kernels_avx2.cc does, and for
// the same reason: no inline library code the linker could keep this file's
// AVX2 copy of for the whole binary).
#include "rare_path_kernels.h"

#include <immintrin.h>

#include "crypto/ed25519/backend/avx2/field.h"

namespace torvel::ed25519::backend::avx2::test_kernels {

using Fe = vector_tests::LaneKernels<vector_tests::Avx2Shape>::Fe;

Fe pow22523_lanes(const Fe& a) {
  Fe25x4 in;
  for (int i = 0; i < LIMBS; ++i) in.v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.limbs[i]));
  const Fe25x4 out = pow22523(in);
  Fe r;
  for (int i = 0; i < LIMBS; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.limbs[i]), out.v[i]);
  return r;
}

}  // namespace torvel::ed25519::backend::avx2::test_kernels
