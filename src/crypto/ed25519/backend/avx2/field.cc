#include "crypto/ed25519/backend/avx2/field.h"

#include "crypto/ed25519/backend/arith/exponent_chains.h"
#include "crypto/ed25519/backend/lanes/invert_batch.h"

#include <span>

namespace torvel::ed25519::backend::avx2 {
namespace {

constexpr std::uint64_t MASK26 = (std::uint64_t{1} << 26) - 1;

// limbs[i][lane]: limb i of every lane, as stored from the vectors.
using LaneLimbs = std::uint64_t[LIMBS][LANES];

void store(const Fe25x4Loose& a, LaneLimbs& limbs) {
  for (int i = 0; i < LIMBS; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(limbs[i]), a.v[i]);
}

// Lane `lane` as a portable tight element: limbs 2i and 2i + 1 joined into
// the 51-bit limb i (below 2^58 for limbs below 2^32) and carried, with no
// branch on the value.
FieldElement lane_value(const LaneLimbs& limbs, std::size_t lane) {
  arith::LooseFieldElement r;
  for (int i = 0; i < 5; ++i) r.v[i] = limbs[2 * i][lane] + (limbs[2 * i + 1][lane] << 26);
  return arith::carry(r);
}

}  // namespace

Fe25x4 splat(const FieldElement& c) {
  TORVEL_CHECK_LIMBS(c, arith::bounds51::TIGHT);
  Fe25x4 r;
  for (int i = 0; i < 5; ++i) {
    r.v[2 * i] = _mm256_set1_epi64x(static_cast<long long>(c.v[i] & MASK26));
    r.v[2 * i + 1] = _mm256_set1_epi64x(static_cast<long long>(c.v[i] >> 26));
  }
  TORVEL_CHECK_LIMBS(r, bounds25::REPACKED);
  return r;
}

Fe25x4 from_field_elements(const FieldElement (&lanes)[LANES]) {
  for (const FieldElement& lane : lanes) TORVEL_CHECK_LIMBS(lane, arith::bounds51::TIGHT);
  alignas(32) std::uint64_t limbs[LIMBS][LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    for (int i = 0; i < 5; ++i) {
      limbs[2 * i][lane] = lanes[lane].v[i] & MASK26;
      limbs[2 * i + 1][lane] = lanes[lane].v[i] >> 26;
    }
  }
  Fe25x4 r;
  for (int i = 0; i < LIMBS; ++i) r.v[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(limbs[i]));
  TORVEL_CHECK_LIMBS(r, bounds25::REPACKED);
  return r;
}

void to_bytes(const Fe25x4Loose& a, std::uint8_t (&out)[LANES][32]) {
  TORVEL_CHECK_LIMBS(a, bounds25::TO_BYTES_INPUT);
  alignas(32) LaneLimbs limbs;
  store(a, limbs);
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    arith::to_bytes(lane_value(limbs, lane), std::span<std::uint8_t, 32>(out[lane], 32));
  }
}

namespace {

// a carried, with 1 in the lanes that are 0 mod p; *zero_mask receives all
// ones in those lanes. The zero test is the portable constant-time one.
Fe25x4 nonzero_lanes(const Fe25x4& a, __m256i* zero_mask) {
  const Fe25x4 carried = carry(a);
  alignas(32) LaneLimbs limbs;
  store(carried, limbs);
  alignas(32) std::uint64_t zero[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    zero[lane] = 0 - arith::is_zero(lane_value(limbs, lane));
  }
  *zero_mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(zero));
  return select(*zero_mask, carried, one());
}

// x^-1 in every lane, for an element with no lane 0 mod p: Montgomery's
// trick across the four lanes in portable arithmetic, around one portable
// inversion.
Fe25x4 invert_lanes(const Fe25x4& x) {
  alignas(32) LaneLimbs limbs;
  store(x, limbs);
  FieldElement lanes[LANES], prefix[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) lanes[lane] = lane_value(limbs, lane);
  prefix[0] = lanes[0];
  for (std::size_t lane = 1; lane < LANES; ++lane) {
    prefix[lane] = arith::mul(prefix[lane - 1], lanes[lane]);
  }
  FieldElement inverse = arith::invert(prefix[LANES - 1]);  // (x_0 ... x_l)^-1, l from 3 down
  FieldElement inverses[LANES];
  for (std::size_t lane = LANES - 1; lane > 0; --lane) {
    inverses[lane] = arith::mul(inverse, prefix[lane - 1]);
    inverse = arith::mul(inverse, lanes[lane]);
  }
  inverses[0] = inverse;
  return from_field_elements(inverses);
}

// The policy of the shared batch inversion, over this backend's lanes.
struct Field {
  using Fe = Fe25x4;
  using Mask = __m256i;
  static Fe nonzero_lanes(const Fe& a, Mask* zero_mask) { return avx2::nonzero_lanes(a, zero_mask); }
  static Fe mul(const Fe& a, const Fe& b) { return avx2::mul(a, b); }
  static Fe invert_lanes(const Fe& a) { return avx2::invert_lanes(a); }
  static Fe select(Mask take_b, const Fe& a, const Fe& b) { return avx2::select(take_b, a, b); }
  static Fe zero() { return avx2::zero(); }
};

// This field as the exponent chains' policy.
struct ChainField {
  using Fe = Fe25x4;
  static Fe square(const Fe25x4Loose& a) { return avx2::square(a); }
  static Fe square_n(Fe a, int n) {
    for (int i = 0; i < n; ++i) a = avx2::square(a);
    return a;
  }
  static Fe mul(const Fe25x4Loose& a, const Fe25x4Loose& b) { return avx2::mul(a, b); }
};

}  // namespace

void invert_batch(std::span<const Fe25x4> a, std::span<Fe25x4> out) {
  for (const Fe25x4& x : a) TORVEL_CHECK_LIMBS(x, bounds25::TIGHT);
  invert_lanes_batch<Field>(a, out);
  for (const Fe25x4& x : out) TORVEL_CHECK_LIMBS(x, bounds25::TIGHT);
}

Fe25x4 pow22523(const Fe25x4& a) {
  TORVEL_CHECK_LIMBS(a, bounds25::TIGHT);
  const Fe25x4 r = arith::pow22523_chain<ChainField>(a);
  TORVEL_CHECK_LIMBS(r, bounds25::CARRIED);
  return r;
}

}  // namespace torvel::ed25519::backend::avx2
