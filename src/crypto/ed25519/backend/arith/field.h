// Arithmetic in GF(p), p = 2^255 - 19, the coordinate field of edwards25519.
//
// The portable backend's field. Its FieldElement is also the form in which
// keys' decoded points are kept (PublicKey), so the vector backends convert
// from it.
//
// An element is five unsigned 64-bit limbs in radix 2^51: value =
// v[0] + v[1]*2^51 + v[2]*2^102 + v[3]*2^153 + v[4]*2^204 (mod p). Products
// are formed in unsigned __int128. The representation is redundant; two types
// keep track of how far a value's limbs may have grown:
//  - FieldElement ("tight"): every limb < 2^51 + 2^18. Produced by carry, mul,
//    square and from_bytes; accepted everywhere.
//  - LooseFieldElement: every limb < 2^54. Produced by add, sub and neg of
//    tight values without carrying (lazy reduction); accepted only by mul,
//    square and carry. A FieldElement converts implicitly to it.
// Neither type is canonical: to_bytes is the one canonical form.
//
// Thread-safety: plain values and pure functions, no shared state.
// Constant-time: every function runs in time independent of the values it is
// given (sqrt_ratio's boolean result is the one value that leaves it).
#pragma once

#include <cstdint>
#include <span>

namespace torvel::ed25519::backend::arith {

inline constexpr std::uint64_t FIELD_LIMB_MASK = (std::uint64_t{1} << 51) - 1;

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

// a + b without carrying. In: tight. Out: loose, limbs < 2^52 + 2^19. Cost: 5 adds.
inline LooseFieldElement add(const FieldElement& a, const FieldElement& b) {
  LooseFieldElement r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return r;
}

// a - b computed as a + 2p - b so no limb underflows. In: tight (each limb of b
// is below the matching limb of 2p). Out: loose, limbs < 2^53. Cost: 10 adds.
inline LooseFieldElement sub(const FieldElement& a, const FieldElement& b) {
  constexpr std::uint64_t two_p0 = 2 * (FIELD_LIMB_MASK - 18);  // 2 * (2^51 - 19)
  constexpr std::uint64_t two_pi = 2 * FIELD_LIMB_MASK;         // 2 * (2^51 - 1)
  LooseFieldElement r;
  r.v[0] = a.v[0] + two_p0 - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + two_pi - b.v[i];
  return r;
}

// -a computed as 2p - a. In: tight. Out: loose, limbs < 2^52. Cost: 5 subs.
inline LooseFieldElement neg(const FieldElement& a) { return sub(field_constants::ZERO, a); }

// Propagates carries so every limb fits 51 bits again (top carry folded back
// times 19). In: limbs < 2^64 - 2^18. Out: tight, limbs 1..4 < 2^51 and limb 0
// < 2^51 + 19 * 2^13. Cost: 5 shift/mask/add steps, one multiply by 19.
inline FieldElement carry(const LooseFieldElement& a) {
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
  return FieldElement{{v0, v1, v2, v3, v4}};
}

namespace field_detail {
using u128 = unsigned __int128;

// Carry-as-you-go column reduction shared by mul and square: columns are
// formed one at a time (each < 2^117 plus the incoming carry), so only one
// 128-bit accumulator is live, which keeps the work in registers.
struct ColumnCarrier {
  std::uint64_t v[5];
  std::uint64_t carry = 0;

  // Stores the low 51 bits of column + carry as limb i, keeps the rest.
  void column(int i, u128 sum) {
    sum += carry;
    v[i] = static_cast<std::uint64_t>(sum) & FIELD_LIMB_MASK;
    carry = static_cast<std::uint64_t>(sum >> 51);  // sum < 2^115, so this fits
  }

  // Folds the carry out of limb 4 (weight 2^255 = 19) back into limbs 0, 1.
  // Column 4 has no wrapped (times 19) products, so it is below 5 * 2^108
  // and carry * 19 + v[0] < 2^64.
  FieldElement finish() {
    const std::uint64_t c0 = carry * 19 + v[0];
    v[0] = c0 & FIELD_LIMB_MASK;
    v[1] += c0 >> 51;
    return FieldElement{{v[0], v[1], v[2], v[3], v[4]}};
  }
};
}  // namespace field_detail

// a * b. In: loose (limbs < 2^54). Out: tight, limbs 0,2,3,4 < 2^51 and limb 1
// < 2^51 + 2^18. Cost: 25 64x64->128 multiplies, 4 multiplies by 19.
inline FieldElement mul(const LooseFieldElement& a, const LooseFieldElement& b) {
  using field_detail::u128;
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
  return c.finish();
}

namespace field_detail {
// The five columns of a^2 with cross products formed once and doubled;
// `shift` = 1 doubles every column for 2 a^2. Columns stay below 2^115 for
// loose input with shift 0 and for tight input with shift 1.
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

// a^2. In: loose. Out: tight, as mul. Cost: 15 64x64->128 multiplies.
inline FieldElement square(const LooseFieldElement& a) { return field_detail::square_columns(a, 0); }

// 2 * a^2, the doubling formula's 2Z^2. In: tight. Out: tight, as mul.
// Cost: as square plus five shifts.
inline FieldElement square_times_two(const FieldElement& a) {
  return field_detail::square_columns(a, 1);
}

// a^(2^n) by n successive squarings. In: loose, n >= 1. Out: tight.
// Cost: n squarings.
inline FieldElement square_n(const LooseFieldElement& a, int n) {
  FieldElement r = square(a);
  for (int i = 1; i < n; ++i) r = square(r);
  return r;
}

// a^-1 = a^(p-2) by a fixed addition chain (0^-1 gives 0). In: loose.
// Out: tight. Cost: 254 squarings and 11 multiplications, constant-time.
FieldElement invert(const LooseFieldElement& a);

// a^((p-5)/8) = a^(2^252 - 3), the core of square roots. In: loose.
// Out: tight. Cost: 251 squarings and 11 multiplications, constant-time.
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
// accepted and represent value - p. Out: limbs < 2^51 (tight). Cost: 5 loads
// and shifts.
FieldElement from_bytes(std::span<const std::uint8_t, 32> in);

// Replaces *t with u when flag is 1, leaves it when flag is 0, with no branch
// on flag. In: flag in {0, 1}. Cost: 5 masked selects.
inline void conditional_move(FieldElement* t, const FieldElement& u, std::uint64_t flag) {
  const std::uint64_t mask = 0 - flag;
  for (int i = 0; i < 5; ++i) t->v[i] ^= mask & (t->v[i] ^ u.v[i]);
}

// Swaps *a and *b when flag is 1, with no branch on flag. In: flag in {0, 1}.
// Cost: 5 masked exchanges.
inline void conditional_swap(FieldElement* a, FieldElement* b, std::uint64_t flag) {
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
