// The AVX-512 side of test_ifma_sign (see ifma_sign_kernels.h). Compiled with
// the AVX-512 flags, so it keeps to plain loops and C arrays: no GoogleTest,
// no standard containers or other inline library code, of which the linker
// could keep this file's AVX-512 copy for the whole binary.
#include "ifma_sign_kernels.h"

#include <immintrin.h>

#include "crypto/ed25519/backend/ifma/scalar_mult.h"
#include "crypto/ed25519/backend/ifma/scrub.h"

namespace torvel::ed25519::backend::ifma::test_kernels {
namespace {

void store(const Fe52x8& a, Limbs52x8& out) {
  for (int i = 0; i < 5; ++i) _mm512_storeu_si512(out.limbs[i], a.v[i]);
}

}  // namespace

ExtendedLimbs52x8 mul_base_x8_limbs(const std::uint8_t (&scalars)[LANES][32]) {
  const Extended52x8 result = mul_base_x8(scalars);
  ExtendedLimbs52x8 out;
  store(result.X, out.X);
  store(result.Y, out.Y);
  store(result.Z, out.Z);
  store(result.T, out.T);
  return out;
}

[[gnu::noinline]] RegisterProbe registers_after(bool scrub) {
  asm volatile(
      "vpternlogq $0xff, %%zmm0, %%zmm0, %%zmm0\n\t"
      "vpternlogq $0xff, %%zmm16, %%zmm16, %%zmm16\n\t"
      "vpternlogq $0xff, %%zmm31, %%zmm31, %%zmm31\n\t"
      "kxnorq %%k1, %%k1, %%k1\n\t"
      "kxnorq %%k7, %%k7, %%k7" ::: "xmm0", "xmm16", "xmm31", "k1", "k7");
  if (scrub) scrub_after_secret_kernels();
  RegisterProbe p;
  asm volatile(
      "vmovdqu64 %%xmm0, %0\n\t"
      "vmovdqu64 %%zmm16, %1\n\t"
      "vmovdqu64 %%zmm31, %2\n\t"
      "kmovq %%k1, %3\n\t"
      "kmovq %%k7, %4"
      : "=m"(p.xmm0), "=m"(p.zmm16), "=m"(p.zmm31), "=r"(p.k1), "=r"(p.k7));
  return p;
}

}  // namespace torvel::ed25519::backend::ifma::test_kernels
