// The AVX-512 IFMA signing kernels: mul_base_x8 against the portable
// mul_base for edge scalars (0, 1, L - 1, 2^255 - 1, digits all -8, carries
// through every digit) at every lane position, and the register clearing of
// the scrub that follows the secret kernels. The batch derivation and
// signing of every backend are tested in test_batch_sign. Every test skips
// when the CPU lacks AVX-512 IFMA.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/ed25519/backend/ifma/scalar_mult.h"
#include "crypto/ed25519/backend/ifma/scrub.h"
#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "reference/edge_scalars.h"
#include "reference/hex.h"

namespace torvel::ed25519::backend::ifma {
namespace {

using namespace arith;
using portable::double_mul_base_vartime;
using portable::mul_base;

using Bytes32 = std::array<std::uint8_t, 32>;
using reference::EdgeScalar;
using reference::edge_scalars;
using reference::to_hex;

// ---------------------------------------------------------------------------
// Independent references.

// The portable element for lane `lane` of a, from its 52-bit limbs through
// bytes (value below 2^256 for tight limbs): bits 0..254 by from_bytes,
// bit 255 folded back as 19.
FieldElement lane_value(const Fe52x8& a, int lane) {
  alignas(64) std::uint64_t limbs[5][LANES];
  for (int i = 0; i < 5; ++i) _mm512_store_si512(limbs[i], a.v[i]);
  std::array<std::uint8_t, 33> bytes{};
  unsigned __int128 acc = 0;
  int bits = 0, out = 0;
  for (int i = 0; i < 5; ++i) {
    acc |= static_cast<unsigned __int128>(limbs[i][lane]) << bits;
    bits += 52;
    while (bits >= 8 && out < 33) {
      bytes[out++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  while (out < 33) {
    bytes[out++] = static_cast<std::uint8_t>(acc);
    acc >>= 8;
  }
  const std::uint64_t high =
      static_cast<std::uint64_t>(bytes[31] >> 7) | std::uint64_t{bytes[32]} << 1;
  Bytes32 low;
  std::copy(bytes.begin(), bytes.begin() + 32, low.begin());
  low[31] &= 0x7f;
  return carry(add(from_bytes(low), FieldElement{{19 * high, 0, 0, 0, 0}}));
}

Bytes32 canonical(const FieldElement& a) {
  Bytes32 out;
  to_bytes(a, out);
  return out;
}

Bytes32 encoding_of(const ProjectivePoint& p) {
  Bytes32 out;
  encode(p, out);
  return out;
}

// ---------------------------------------------------------------------------
// mul_base_x8 against mul_base.

TEST(MulBaseX8, MatchesPortableForEdgeScalarsAtEveryLane) {
  const std::vector<EdgeScalar> cases = edge_scalars();
  const std::size_t n = cases.size();
  ASSERT_GE(n, static_cast<std::size_t>(LANES));
  // Rotation `shift` puts case (lane + shift) % n into lane `lane`, so over
  // n rotations every case runs in every lane, next to different neighbours.
  for (std::size_t shift = 0; shift < n; ++shift) {
    std::uint8_t scalars[LANES][32];
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      const Bytes32& s = cases[(lane + shift) % n].value;
      std::copy(s.begin(), s.end(), scalars[lane]);
    }
    const Extended52x8 result = mul_base_x8(scalars);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      const EdgeScalar& c = cases[(lane + shift) % n];
      SCOPED_TRACE(std::string(c.name) + " " + to_hex(c.value) + " in lane " +
                   std::to_string(lane));
      const ExtendedPoint got{lane_value(result.X, lane), lane_value(result.Y, lane),
                              lane_value(result.Z, lane), lane_value(result.T, lane)};
      const ExtendedPoint want = mul_base(c.value);
      EXPECT_EQ(encoding_of(to_projective(got)), encoding_of(to_projective(want)));
      // T is consistent: T Z = X Y.
      EXPECT_EQ(canonical(mul(got.T, got.Z)), canonical(mul(got.X, got.Y)));
      const AffinePoint got_affine = to_affine(got), want_affine = to_affine(want);
      EXPECT_EQ(canonical(got_affine.x), canonical(want_affine.x));
      EXPECT_EQ(canonical(got_affine.y), canonical(want_affine.y));
    }
  }
}

// ---------------------------------------------------------------------------
// The register half of the scrub run after the secret kernels (its stack
// half is tested with the AVX2 one in test_batch_sign). The control run
// without the scrub shows the probe does see what was left.

struct RegisterProbe {
  alignas(64) std::uint64_t xmm0[2], zmm16[8], zmm31[8];
  std::uint64_t k1, k7;
};

// Sets zmm0, zmm16, zmm31, k1 and k7 to all ones, optionally scrubs, and
// reads them back (of zmm0 only the low 128 bits: the compiler may put a
// vzeroupper before the read, which clears the rest of zmm0-15 anyway).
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

TEST(Scrub, ZeroesVectorAndMaskRegisters) {
  const auto all = [](const auto& v, std::uint64_t x) {
    return std::all_of(std::begin(v), std::end(v), [x](std::uint64_t w) { return w == x; });
  };
  const RegisterProbe control = registers_after(false);
  EXPECT_TRUE(all(control.xmm0, ~0ull) && all(control.zmm16, ~0ull) && all(control.zmm31, ~0ull))
      << "control: the probe must read the registers back";
  EXPECT_EQ(control.k1 & control.k7, ~0ull);
  const RegisterProbe scrubbed = registers_after(true);
  EXPECT_TRUE(all(scrubbed.xmm0, 0)) << "zmm0";
  EXPECT_TRUE(all(scrubbed.zmm16, 0)) << "zmm16";
  EXPECT_TRUE(all(scrubbed.zmm31, 0)) << "zmm31";
  EXPECT_EQ(scrubbed.k1, 0u);
  EXPECT_EQ(scrubbed.k7, 0u);
}

}  // namespace
}  // namespace torvel::ed25519::backend::ifma
