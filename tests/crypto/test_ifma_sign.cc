// The AVX-512 IFMA signing kernels: mul_base_x8 against the portable
// mul_base for edge scalars (0, 1, L - 1, 2^255 - 1, digits all -8, carries
// through every digit) at every lane position, and the register clearing of
// the scrub that follows the secret kernels. The batch derivation and
// signing of every backend are tested in test_batch_sign. Every test skips
// when the CPU lacks AVX-512 IFMA.
//
// This file is built without vector flags, so that GoogleTest's start-up
// code runs on any CPU; the AVX-512 parts are the plain functions of
// ifma_sign_kernels.cc, called only after the skip check at the top of each
// case.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/ed25519/engine.h"
#include "crypto/ed25519/backend/ifma/lanes.h"
#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "ifma_sign_kernels.h"
#include "reference/edge_scalars.h"
#include "reference/hex.h"

// Outside namespace ifma, whose functions check_vector_code.sh accepts
// vector instructions in: only the kernels' functions may have any here.
namespace torvel::ed25519::backend {
namespace {

using ifma::LANES;
namespace test_kernels = ifma::test_kernels;

using namespace arith;
using portable::mul_base;

using test_kernels::ExtendedLimbs52x8;
using test_kernels::Limbs52x8;
using test_kernels::mul_base_x8_limbs;
using test_kernels::RegisterProbe;
using test_kernels::registers_after;

using Bytes32 = std::array<std::uint8_t, 32>;
using reference::EdgeScalar;
using reference::edge_scalars;
using reference::to_hex;

// The first statement of every case: nothing of AVX-512 runs before it.
#define SKIP_WITHOUT_IFMA()                                                \
  do {                                                                     \
    if (!supported(Backend::avx512_ifma))                                  \
      GTEST_SKIP() << "this CPU cannot run the avx512_ifma backend";       \
  } while (0)

// ---------------------------------------------------------------------------
// Independent references.

// The portable element for lane `lane` of a, from its 52-bit limbs through
// bytes (value below 2^256 for tight limbs): bits 0..254 by from_bytes,
// bit 255 folded back as 19.
FieldElement lane_value(const Limbs52x8& a, std::size_t lane) {
  const auto& limbs = a.limbs;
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
  SKIP_WITHOUT_IFMA();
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
    const ExtendedLimbs52x8 result = mul_base_x8_limbs(scalars);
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

TEST(Scrub, ZeroesVectorAndMaskRegisters) {
  SKIP_WITHOUT_IFMA();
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
}  // namespace torvel::ed25519::backend
