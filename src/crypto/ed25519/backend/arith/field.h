// Arithmetic in GF(p), p = 2^255 - 19, the coordinate field of edwards25519.
//
// The portable backend's field. Its FieldElement is also the form in which
// keys' decoded points are kept (PublicKey), so the vector backends convert
// from it.
//
// An element is five unsigned 64-bit limbs in radix 2^51: value =
// v[0] + v[1]*2^51 + v[2]*2^102 + v[3]*2^153 + v[4]*2^204 (mod p). Products
// are formed in unsigned __int128. The representation is redundant; two types
// keep track of how far a value's limbs may have grown, their bounds and each
// operation's stated once in bounds51 below (limb_bounds.h):
//  - FieldElement ("tight"): limbs within TIGHT. Produced by carry, mul,
//    square and from_bytes; accepted everywhere.
//  - LooseFieldElement: limbs within LOOSE. Produced by add, sub and neg of
//    tight values without carrying (lazy reduction); accepted only by mul,
//    square and carry. A FieldElement converts implicitly to it.
// Neither type is canonical: to_bytes is the one canonical form.
//
// Thread-safety: plain values and pure functions, no shared state.
// Constant-time: every function runs in time independent of the values it is
// given (sqrt_ratio's boolean result is the one value that leaves it), except
// in the bounds build, whose checks compare limbs with their bounds.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/arith/limb_bounds.h"

namespace torvel::ed25519::backend::arith {

inline constexpr std::uint64_t FIELD_LIMB_MASK = (std::uint64_t{1} << 51) - 1;
// The limbs of 2p, which sub adds so that no limb underflows: limb 0 is
// 2 * (2^51 - 19), limbs 1..4 are 2 * (2^51 - 1).
inline constexpr std::uint64_t FIELD_TWO_P_LIMB0 = 2 * (FIELD_LIMB_MASK - 18);
inline constexpr std::uint64_t FIELD_TWO_P_LIMBS_1_TO_4 = 2 * FIELD_LIMB_MASK;

struct FieldElement {
  std::uint64_t v[5];
};

struct LooseFieldElement {
  std::uint64_t v[5];

  LooseFieldElement() = default;
  // A tight element is also a loose one.
  LooseFieldElement(const FieldElement& t)
      : v{t.v[0], t.v[1], t.v[2], t.v[3], t.v[4]} {}
};

// The limb bounds of this field, each stated once: the comments name them
// and the bounds build checks them.
namespace bounds51 {
using Bounds = LimbBounds<5>;
// FieldElement ("tight").
inline constexpr Bounds TIGHT = uniform_bounds<5>(pow2(51) + pow2(18));
// LooseFieldElement: mul's and square's operands, whose 25 products of
// limbs then fit the 128-bit columns.
inline constexpr Bounds LOOSE = uniform_bounds<5>(pow2(54));
// add of two tight values.
inline constexpr Bounds SUM = uniform_bounds<5>(pow2(52) + pow2(19));
// sub of two tight values: a tight limb plus 2p's.
inline constexpr Bounds DIFFERENCE = uniform_bounds<5>(pow2(53));
// neg of a tight value: 2p's limbs.
inline constexpr Bounds NEGATION = uniform_bounds<5>(pow2(52));
// carry's input: limb 4's carry times 19 (below 2^18) then cannot wrap limb 0.
inline constexpr Bounds CARRY_INPUT = uniform_bounds<5>(0 - pow2(18));
// carry's output: limb 0 takes limb 4's carry times 19.
inline constexpr Bounds CARRIED = {{pow2(51) + 19 * pow2(13), pow2(51), pow2(51), pow2(51), pow2(51)}};
// mul's, square's and square_times_two's output: limb 1 takes the carry
// out of limb 0 after the fold.
inline constexpr Bounds PRODUCT = {{pow2(51), pow2(51) + pow2(18), pow2(51), pow2(51), pow2(51)}};
// from_bytes' output.
inline constexpr Bounds DECODED = uniform_bounds<5>(pow2(51));

static_assert(within(SUM, LOOSE) && within(DIFFERENCE, LOOSE) && within(NEGATION, LOOSE));
static_assert(within(LOOSE, CARRY_INPUT));
static_assert(within(CARRIED, TIGHT) && within(PRODUCT, TIGHT) && within(DECODED, TIGHT));
static_assert(sum_within(TIGHT, TIGHT, SUM));
}  // namespace bounds51

// The bounds build's check of an element (limb_bounds.h), defined in that
// build only.
void check_limb_bounds(const char* operation, const char* operand, const LooseFieldElement& a,
                       const LimbBounds<5>& bounds);

namespace field_constants {
inline constexpr FieldElement ZERO{{0, 0, 0, 0, 0}};
inline constexpr FieldElement ONE{{1, 0, 0, 0, 0}};
// d = -121665/121666, the curve constant.
inline constexpr FieldElement D{{0x34dca135978a3, 0x1a8283b156ebd, 0x5e7a26001c029,
                                 0x739c663a03cbb, 0x52036cee2b6ff}};
// 2d, used by the addition formulas.
inline constexpr FieldElement D2{{0x69b9426b2f159, 0x35050762add7a, 0x3cf44c0038052,
                                  0x6738cc7407977, 0x2406d9dc56dff}};
// sqrt(-1) = 2^((p-1)/4).
inline constexpr FieldElement SQRT_M1{{0x61b274a0ea0b0, 0xd5a5fc8f189d, 0x7ef5e9cbd0c60,
                                       0x78595a6804c9e, 0x2b8324804fc1d}};
}  // namespace field_constants

// a + b without carrying. In: tight. Out: loose, within SUM. Cost: 5 adds.
inline LooseFieldElement add(const FieldElement& a, const FieldElement& b) {
  TORVEL_CHECK_LIMBS(a, bounds51::TIGHT);
  TORVEL_CHECK_LIMBS(b, bounds51::TIGHT);
  LooseFieldElement r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  TORVEL_CHECK_LIMBS(r, bounds51::SUM);
  return r;
}

// a - b computed as a + 2p - b so no limb underflows. In: tight (each limb of b
// is below the matching limb of 2p). Out: loose, within DIFFERENCE. Cost: 10
// adds.
inline LooseFieldElement sub(const FieldElement& a, const FieldElement& b) {
  static_assert(bounds51::TIGHT.below[0] <= FIELD_TWO_P_LIMB0 + 1 &&
                bounds51::TIGHT.below[1] <= FIELD_TWO_P_LIMBS_1_TO_4 + 1);
  static_assert(bounds51::TIGHT.below[0] - 1 + FIELD_TWO_P_LIMBS_1_TO_4 < bounds51::DIFFERENCE.below[0]);
  TORVEL_CHECK_LIMBS(a, bounds51::TIGHT);
  TORVEL_CHECK_LIMBS(b, bounds51::TIGHT);
  LooseFieldElement r;
  r.v[0] = a.v[0] + FIELD_TWO_P_LIMB0 - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + FIELD_TWO_P_LIMBS_1_TO_4 - b.v[i];
  TORVEL_CHECK_LIMBS(r, bounds51::DIFFERENCE);
  return r;
}

// -a computed as 2p - a. In: tight. Out: loose, within NEGATION. Cost: 5 subs.
inline LooseFieldElement neg(const FieldElement& a) {
  const LooseFieldElement r = sub(field_constants::ZERO, a);
  TORVEL_CHECK_LIMBS(r, bounds51::NEGATION);
  return r;
}

// Propagates carries so every limb fits 51 bits again (top carry folded back
// times 19). In: within CARRY_INPUT. Out: tight, within CARRIED. Cost: 5
// shift/mask/add steps, one multiply by 19.
inline FieldElement carry(const LooseFieldElement& a) {
  TORVEL_CHECK_LIMBS(a, bounds51::CARRY_INPUT);
  std::uint64_t v0 = a.v[0], v1 = a.v[1], v2 = a.v[2], v3 = a.v[3], v4 = a.v[4];
  v1 += v0 >> 51;
  v0 &= FIELD_LIMB_MASK;
  v2 += v1 >> 51;
  v1 &= FIELD_LIMB_MASK;
  v3 += v2 >> 51;
  v2 &= FIELD_LIMB_MASK;
  v4 += v3 >> 51;
  v3 &= FIELD_LIMB_MASK;
  v0 += 19 * (v4 >> 51);
  v4 &= FIELD_LIMB_MASK;
  const FieldElement r{{v0, v1, v2, v3, v4}};
  TORVEL_CHECK_LIMBS(r, bounds51::CARRIED);
  return r;
}

namespace field_detail {
using u128 = unsigned __int128;

// Bounds of the product columns plus the incoming carry: below 2^115 so the
// carry out fits 64 bits (for loose operands: 77 products of limbs below
// 2^54, column 0's four wrapped ones counting 19 times); column 4, which has
// no wrapped (times 19) products, below 5 * 2^108 + 2^64, so its carry out
// times 19 plus a 51-bit limb 0 fits 64 bits.
inline constexpr u128 COLUMN_BOUND = u128{1} << 115;
inline constexpr u128 TOP_COLUMN_BOUND = (u128{5} << 108) + (u128{1} << 64);
inline constexpr u128 LOOSE_SQUARED = u128{bounds51::LOOSE.below[0]} * bounds51::LOOSE.below[0];
inline constexpr u128 TIGHT_SQUARED = u128{bounds51::TIGHT.below[0]} * bounds51::TIGHT.below[0];
static_assert(77 * LOOSE_SQUARED + (u128{1} << 64) <= COLUMN_BOUND);
static_assert(5 * LOOSE_SQUARED + (u128{1} << 64) <= TOP_COLUMN_BOUND);
static_assert(2 * 77 * TIGHT_SQUARED + (u128{1} << 64) <= COLUMN_BOUND);  // square_times_two
static_assert(2 * 5 * TIGHT_SQUARED + (u128{1} << 64) <= TOP_COLUMN_BOUND);
static_assert(static_cast<u128>(TOP_COLUMN_BOUND >> 51) * 19 + FIELD_LIMB_MASK < u128{1} << 64);

// The bounds build's check of product column `column` (limb_bounds.h),
// defined in that build only.
void check_column_bound(int column, u128 sum, u128 bound);

// Carry-as-you-go column reduction shared by mul and square: columns are
// formed one at a time (each within COLUMN_BOUND with the incoming carry),
// so only one 128-bit accumulator is live, which keeps the work in registers.
struct ColumnCarrier {
  std::uint64_t v[5];
  std::uint64_t carry = 0;

  // Stores the low 51 bits of column + carry as limb i, keeps the rest.
  void column(int i, u128 sum) {
    sum += carry;
    if constexpr (CHECK_LIMB_BOUNDS) check_column_bound(i, sum, i == 4 ? TOP_COLUMN_BOUND : COLUMN_BOUND);
    v[i] = static_cast<std::uint64_t>(sum) & FIELD_LIMB_MASK;
    carry = static_cast<std::uint64_t>(sum >> 51);  // sum < COLUMN_BOUND, so this fits
  }

  // Folds the carry out of limb 4 (weight 2^255 = 19) back into limbs 0, 1;
  // carry * 19 + v[0] < 2^64 by TOP_COLUMN_BOUND.
  FieldElement finish() {
    const std::uint64_t c0 = carry * 19 + v[0];
    v[0] = c0 & FIELD_LIMB_MASK;
    v[1] += c0 >> 51;
    return FieldElement{{v[0], v[1], v[2], v[3], v[4]}};
  }
};
}  // namespace field_detail

// a * b. In: loose. Out: tight, within PRODUCT. Cost: 25 64x64->128
// multiplies, 4 multiplies by 19.
inline FieldElement mul(const LooseFieldElement& a, const LooseFieldElement& b) {
  using field_detail::u128;
  TORVEL_CHECK_LIMBS(a, bounds51::LOOSE);
  TORVEL_CHECK_LIMBS(b, bounds51::LOOSE);
  const std::uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const std::uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
  // 2^255 = 19 (mod p): products landing at or above limb 5 wrap times 19.
  const std::uint64_t b1_19 = 19 * b1, b2_19 = 19 * b2, b3_19 = 19 * b3, b4_19 = 19 * b4;
  field_detail::ColumnCarrier c;
  c.column(0, u128(a0) * b0 + u128(a1) * b4_19 + u128(a2) * b3_19 + u128(a3) * b2_19 +
                  u128(a4) * b1_19);
  c.column(1, u128(a0) * b1 + u128(a1) * b0 + u128(a2) * b4_19 + u128(a3) * b3_19 +
                  u128(a4) * b2_19);
  c.column(2, u128(a0) * b2 + u128(a1) * b1 + u128(a2) * b0 + u128(a3) * b4_19 +
                  u128(a4) * b3_19);
  c.column(3, u128(a0) * b3 + u128(a1) * b2 + u128(a2) * b1 + u128(a3) * b0 +
                  u128(a4) * b4_19);
  c.column(4, u128(a0) * b4 + u128(a1) * b3 + u128(a2) * b2 + u128(a3) * b1 +
                  u128(a4) * b0);
  const FieldElement r = c.finish();
  TORVEL_CHECK_LIMBS(r, bounds51::PRODUCT);
  return r;
}

namespace field_detail {
// The five columns of a^2 with cross products formed once and doubled;
// `shift` = 1 doubles every column for 2 a^2. Columns stay within
// COLUMN_BOUND (TOP_COLUMN_BOUND) for loose input with shift 0 and for tight
// input with shift 1.
inline FieldElement square_columns(const LooseFieldElement& a, int shift) {
  const std::uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const std::uint64_t d0 = 2 * a0, d1 = 2 * a1, d2 = 2 * a2;
  const std::uint64_t a3_19 = 19 * a3, a4_19 = 19 * a4;
  ColumnCarrier c;
  c.column(0, (u128(a0) * a0 + u128(d1) * a4_19 + u128(d2) * a3_19) << shift);
  c.column(1, (u128(d0) * a1 + u128(d2) * a4_19 + u128(a3) * a3_19) << shift);
  c.column(2, (u128(d0) * a2 + u128(a1) * a1 + u128(2 * a3) * a4_19) << shift);
  c.column(3, (u128(d0) * a3 + u128(d1) * a2 + u128(a4) * a4_19) << shift);
  c.column(4, (u128(d0) * a4 + u128(d1) * a3 + u128(a2) * a2) << shift);
  return c.finish();
}
}  // namespace field_detail

// a^2. In: loose. Out: tight, within PRODUCT. Cost: 15 64x64->128
// multiplies.
inline FieldElement square(const LooseFieldElement& a) {
  TORVEL_CHECK_LIMBS(a, bounds51::LOOSE);
  const FieldElement r = field_detail::square_columns(a, 0);
  TORVEL_CHECK_LIMBS(r, bounds51::PRODUCT);
  return r;
}

// 2 * a^2, the doubling formula's 2Z^2. In: tight. Out: tight, within
// PRODUCT. Cost: as square plus five shifts.
inline FieldElement square_times_two(const FieldElement& a) {
  TORVEL_CHECK_LIMBS(a, bounds51::TIGHT);
  const FieldElement r = field_detail::square_columns(a, 1);
  TORVEL_CHECK_LIMBS(r, bounds51::PRODUCT);
  return r;
}

// a^(2^n) by n successive squarings. In: loose, n >= 1. Out: tight, within
// PRODUCT. Cost: n squarings.
inline FieldElement square_n(const LooseFieldElement& a, int n) {
  FieldElement r = square(a);
  for (int i = 1; i < n; ++i) r = square(r);
  return r;
}

// a^-1 = a^(p-2) by a fixed addition chain (0^-1 gives 0). In: loose.
// Out: tight, within PRODUCT. Cost: 254 squarings and 11 multiplications,
// constant-time.
FieldElement invert(const LooseFieldElement& a);

// a^((p-5)/8) = a^(2^252 - 3), the core of square roots. In: loose.
// Out: tight, within PRODUCT. Cost: 251 squarings and 11 multiplications,
// constant-time.
FieldElement pow22523(const LooseFieldElement& a);

// Square root of a ratio: if u/v is a square, sets *r to a root of it with
// is_negative(*r) == false and returns true. Otherwise returns false (*r is
// then unspecified). u = 0 gives r = 0 and true; v = 0 with u != 0 gives false.
// In: tight. Out: tight. Cost: one pow22523, about 6 multiplications,
// constant-time.
bool sqrt_ratio(const FieldElement& u, const FieldElement& v, FieldElement* r);

// Canonical 32-byte little-endian encoding (value fully reduced below p, top
// bit 0). In: tight. Cost: two carry passes and a conditional subtraction of
// p done with masks, constant-time.
void to_bytes(const FieldElement& a, std::span<std::uint8_t, 32> out);

// Reads 32 little-endian bytes, ignoring bit 255. Values in [p, 2^255) are
// accepted and represent value - p. Out: tight, within DECODED. Cost: 5 loads
// and shifts.
FieldElement from_bytes(std::span<const std::uint8_t, 32> in);

// Replaces *t with u when flag is 1, leaves it when flag is 0, with no branch
// on flag. In: flag in {0, 1}. Cost: 5 masked selects.
inline void conditional_move(FieldElement* t, const FieldElement& u, std::uint64_t flag) {
  TORVEL_CHECK_LIMBS(*t, bounds51::TIGHT);
  TORVEL_CHECK_LIMBS(u, bounds51::TIGHT);
  const std::uint64_t mask = 0 - flag;
  for (int i = 0; i < 5; ++i) t->v[i] ^= mask & (t->v[i] ^ u.v[i]);
}

// Swaps *a and *b when flag is 1, with no branch on flag. In: flag in {0, 1}.
// Cost: 5 masked exchanges.
inline void conditional_swap(FieldElement* a, FieldElement* b, std::uint64_t flag) {
  TORVEL_CHECK_LIMBS(*a, bounds51::TIGHT);
  TORVEL_CHECK_LIMBS(*b, bounds51::TIGHT);
  const std::uint64_t mask = 0 - flag;
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t x = mask & (a->v[i] ^ b->v[i]);
    a->v[i] ^= x;
    b->v[i] ^= x;
  }
}

// 1 when the canonical value of a is odd (the "negative" elements of RFC
// 8032), else 0. In: tight. Cost: one to_bytes, constant-time.
std::uint64_t is_negative(const FieldElement& a);

// 1 when a = 0 (mod p), else 0. In: tight. Cost: one to_bytes, constant-time.
std::uint64_t is_zero(const FieldElement& a);

// True when the canonical encodings of a and b are equal. In: tight.
// Cost: two to_bytes, constant-time.
bool equal(const FieldElement& a, const FieldElement& b);

}  // namespace torvel::ed25519::backend::arith
