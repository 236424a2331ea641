#include "crypto/ed25519/backend/ifma/field.h"

#include "crypto/ed25519/backend/lanes/invert_batch.h"

#include <span>

namespace torvel::ed25519::backend::ifma {
namespace {

using u128 = unsigned __int128;

// The value sum v[i] 2^(51 i) of a portable element repacked into 52-bit
// limbs; the last limb takes every remaining bit. In: limbs < 2^52.
void repack51to52(const FieldElement& a, std::uint64_t (&out)[5]) {
  u128 acc = 0;
  int bits = 0;
  int next = 0;
  for (int i = 0; i < 5; ++i) {
    acc += static_cast<u128>(a.v[i]) << bits;
    bits += 51;
    while (bits >= 52 && next < 4) {
      out[next++] = static_cast<std::uint64_t>(acc) & LIMB52_MASK;
      acc >>= 52;
      bits -= 52;
    }
  }
  out[4] = static_cast<std::uint64_t>(acc);
}

}  // namespace

Fe52x8 splat(const FieldElement& c) {
  TORVEL_CHECK_LIMBS(c, arith::bounds51::TIGHT);
  std::uint64_t limbs[5];
  repack51to52(c, limbs);
  Fe52x8 r;
  for (int i = 0; i < 5; ++i) r.v[i] = _mm512_set1_epi64(static_cast<long long>(limbs[i]));
  TORVEL_CHECK_LIMBS(r, bounds52::REPACKED);
  return r;
}

Fe52x8 from_field_elements(const FieldElement (&lanes)[LANES]) {
  for (const FieldElement& lane : lanes) TORVEL_CHECK_LIMBS(lane, arith::bounds51::TIGHT);
  alignas(64) std::uint64_t limbs[5][LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    std::uint64_t l[5];
    repack51to52(lanes[lane], l);
    for (int i = 0; i < 5; ++i) limbs[i][lane] = l[i];
  }
  Fe52x8 r;
  for (int i = 0; i < 5; ++i) r.v[i] = _mm512_load_si512(limbs[i]);
  TORVEL_CHECK_LIMBS(r, bounds52::REPACKED);
  return r;
}

void to_bytes(const Fe52x8& a, std::uint8_t (&out)[LANES][32]) {
  TORVEL_CHECK_LIMBS(a, bounds52::TO_BYTES_INPUT);
  alignas(64) std::uint64_t limbs[5][LANES];
  for (int i = 0; i < 5; ++i) _mm512_store_si512(limbs[i], a.v[i]);
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    const std::uint64_t l0 = limbs[0][lane], l1 = limbs[1][lane], l2 = limbs[2][lane],
                        l3 = limbs[3][lane], l4 = limbs[4][lane];
    // Four 64-bit words of the value (< 2^256 since limb 4 < 2^48).
    u128 acc = l0 | (static_cast<u128>(l1) << 52);
    std::uint64_t w[4];
    w[0] = static_cast<std::uint64_t>(acc);
    acc = (acc >> 64) | (static_cast<u128>(l2) << 40);
    w[1] = static_cast<std::uint64_t>(acc);
    acc = (acc >> 64) | (static_cast<u128>(l3) << 28);
    w[2] = static_cast<std::uint64_t>(acc);
    acc = (acc >> 64) | (static_cast<u128>(l4) << 16);
    w[3] = static_cast<std::uint64_t>(acc);
    // Fold bit 255 back as 19 (value < 2^255 + 19 afterwards) ...
    const std::uint64_t top = w[3] >> 63;
    w[3] &= ~(std::uint64_t{1} << 63);
    u128 sum = static_cast<u128>(w[0]) + 19 * top;
    for (int k = 0; k < 4; ++k) {
      if (k > 0) sum += w[k];
      w[k] = static_cast<std::uint64_t>(sum);
      sum >>= 64;
    }
    // ... then subtract p once if value >= p, i.e. if value + 19 >= 2^255.
    sum = static_cast<u128>(w[0]) + 19;
    std::uint64_t t[4];
    for (int k = 0; k < 4; ++k) {
      if (k > 0) sum += w[k];
      t[k] = static_cast<std::uint64_t>(sum);
      sum >>= 64;
    }
    if ((t[3] >> 63) != 0) {
      t[3] &= ~(std::uint64_t{1} << 63);
      for (int k = 0; k < 4; ++k) w[k] = t[k];
    }
    for (int k = 0; k < 4; ++k) {
      for (int b = 0; b < 8; ++b) out[lane][8 * k + b] = static_cast<std::uint8_t>(w[k] >> (8 * b));
    }
  }
}

namespace {

// Lane i of the result is lane i - s of a for i >= s and 1 below (the fill
// of a product scan). In: any limbs. Cost: 5 lane permutations.
Fe52x8 shift_lanes_up(const Fe52x8& a, int s) {
  const __m512i lane = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i from = _mm512_sub_epi64(lane, _mm512_set1_epi64(s));
  const __mmask8 keep = static_cast<__mmask8>(0xff << s);
  const Fe52x8 fill = one();
  Fe52x8 r;
  for (int i = 0; i < 5; ++i) r.v[i] = _mm512_mask_permutexvar_epi64(fill.v[i], keep, from, a.v[i]);
  return r;
}

// Lane i of the result is lane i + s of a for i + s < 8 and 1 above.
Fe52x8 shift_lanes_down(const Fe52x8& a, int s) {
  const __m512i lane = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i from = _mm512_add_epi64(lane, _mm512_set1_epi64(s));
  const __mmask8 keep = static_cast<__mmask8>(0xff >> s);
  const Fe52x8 fill = one();
  Fe52x8 r;
  for (int i = 0; i < 5; ++i) r.v[i] = _mm512_mask_permutexvar_epi64(fill.v[i], keep, from, a.v[i]);
  return r;
}

// Lanes whose carried value is 0 mod p. carry's output limbs are a unique
// positional form of a value below 2^255 + 2^220, so the value is 0 mod p
// exactly when the limbs spell 0 or p.
__mmask8 zero_lanes(const Fe52x8& carried) {
  TORVEL_CHECK_LIMBS(carried, bounds52::CARRIED);
  constexpr std::uint64_t P_LIMBS[5] = {LIMB52_MASK - 18, LIMB52_MASK, LIMB52_MASK, LIMB52_MASK,
                                        LIMB4_MASK};
  __mmask8 is_zero = 0xff, is_p = 0xff;
  for (int i = 0; i < 5; ++i) {
    is_zero &= _mm512_cmpeq_epi64_mask(carried.v[i], _mm512_setzero_si512());
    is_p &= _mm512_cmpeq_epi64_mask(carried.v[i],
                                    _mm512_set1_epi64(static_cast<long long>(P_LIMBS[i])));
  }
  return static_cast<__mmask8>(is_zero | is_p);
}

// Lane `lane` of a carried element as a portable tight element: its 52-bit
// limbs repacked into 51-bit ones and carried, with no branch on the value
// (unlike to_bytes), as the product inverted below may derive from secrets.
// In: within LANE_VALUE_INPUT.
constexpr bounds52::Bounds LANE_VALUE_INPUT = arith::uniform_bounds<5>(arith::pow2(52));  // value < 2^260
FieldElement lane_value(const Fe52x8& a, int lane) {
  TORVEL_CHECK_LIMBS(a, LANE_VALUE_INPUT);
  alignas(64) std::uint64_t limbs[5][LANES];
  for (int i = 0; i < 5; ++i) _mm512_store_si512(limbs[i], a.v[i]);
  arith::LooseFieldElement r;
  u128 acc = 0;
  int bits = 0;
  int next = 0;
  for (int i = 0; i < 5; ++i) {
    acc |= static_cast<u128>(limbs[i][lane]) << bits;
    bits += 52;
    while (bits >= 51 && next < 4) {
      r.v[next++] = static_cast<std::uint64_t>(acc) & arith::FIELD_LIMB_MASK;
      acc >>= 51;
      bits -= 51;
    }
  }
  r.v[4] = static_cast<std::uint64_t>(acc);  // < 2^56
  return arith::carry(r);
}

// a^-1 in every lane, for an element with no lane 0 mod p: Montgomery's
// trick across the lanes. With x_i the lanes, x_i^-1 = (x_0 ... x_7)^-1 *
// (x_0 ... x_(i-1)) * (x_(i+1) ... x_7); the prefix and suffix products come
// from three shift-and-multiply steps each, and the single inversion is the
// portable exponentiation, whose scalar multiplications have a shorter
// latency than a chain of vector ones.
Fe52x8 invert_lanes(const Fe52x8& x) {
  Fe52x8 prefix = x, suffix = x;
  for (int s = 1; s < static_cast<int>(LANES); s *= 2) {
    prefix = mul(prefix, shift_lanes_up(prefix, s));
    suffix = mul(suffix, shift_lanes_down(suffix, s));
  }
  const FieldElement total_inverse = arith::invert(lane_value(prefix, LANES - 1));
  return mul(splat(total_inverse), mul(shift_lanes_up(prefix, 1), shift_lanes_down(suffix, 1)));
}

// a carried, with 1 in the lanes that are 0 mod p (recorded in *zero_mask),
// so that products of such values have no zero lane.
Fe52x8 nonzero_lanes(const Fe52x8& a, __mmask8* zero_mask) {
  const Fe52x8 carried = carry(a);
  *zero_mask = zero_lanes(carried);
  return select(*zero_mask, carried, one());
}

// The policy of the shared batch inversion, over this backend's lanes.
struct Field {
  using Fe = Fe52x8;
  using Mask = __mmask8;
  static Fe nonzero_lanes(const Fe& a, Mask* zero_mask) { return ifma::nonzero_lanes(a, zero_mask); }
  static Fe mul(const Fe& a, const Fe& b) { return ifma::mul(a, b); }
  static Fe invert_lanes(const Fe& a) { return ifma::invert_lanes(a); }
  static Fe select(Mask take_b, const Fe& a, const Fe& b) { return ifma::select(take_b, a, b); }
  static Fe zero() { return ifma::zero(); }
};

}  // namespace

void invert_batch(std::span<const Fe52x8> a, std::span<Fe52x8> out) {
  for (const Fe52x8& x : a) TORVEL_CHECK_LIMBS(x, bounds52::TIGHT);
  invert_lanes_batch<Field>(a, out);
  for (const Fe52x8& x : out) TORVEL_CHECK_LIMBS(x, bounds52::CARRIED);
}

}  // namespace torvel::ed25519::backend::ifma
