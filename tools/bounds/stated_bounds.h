// The limb bounds the engine's headers state in their comments, and the
// constants of the engine's code the bounds analysis models, as numbers the
// analysis starts from and checks against. Each names the header and the
// sentence it mirrors. The constants of the code (the biases of the
// subtractions, the masks) are checked against the engine's own at compile
// time by the test's adapters, which include this header with their
// backend's instruction-set flags; the stated bounds are checked against the
// real functions by the test, which runs them on inputs at these bounds and
// compares their outputs with the analysis.
//
// Only constants, evaluated at compile time, and no library code, so a
// translation unit built with vector flags may include it.
//
// Thread-safety: constants only.
#pragma once

#include <cstdint>

namespace torvel::bounds::stated {

using u64 = std::uint64_t;

constexpr u64 bit(int n) { return u64{1} << n; }

// backend/arith/field.h, radix 2^51.
namespace portable {
// "FieldElement ("tight"): every limb < 2^51 + 2^18."
inline constexpr u64 TIGHT = bit(51) + bit(18);
// "LooseFieldElement: every limb < 2^54."
inline constexpr u64 LOOSE = bit(54);
// add: "Out: loose, limbs < 2^52 + 2^19."
inline constexpr u64 ADD_OUT = bit(52) + bit(19);
// sub: "Out: loose, limbs < 2^53."
inline constexpr u64 SUB_OUT = bit(53);
// neg: "Out: loose, limbs < 2^52."
inline constexpr u64 NEG_OUT = bit(52);
// carry: "In: limbs < 2^64 - 2^18. Out: tight, limbs 1..4 < 2^51 and limb 0
// < 2^51 + 19 * 2^13."
inline constexpr u64 CARRY_IN = ~u64{0} - bit(18) + 1;
inline constexpr u64 CARRY_OUT_LIMB0 = bit(51) + 19 * bit(13);
inline constexpr u64 CARRY_OUT = bit(51);
// mul: "Out: tight, limbs 0,2,3,4 < 2^51 and limb 1 < 2^51 + 2^18" (square
// and square_times_two: "as mul").
inline constexpr u64 MUL_OUT = bit(51);
inline constexpr u64 MUL_OUT_LIMB1 = bit(51) + bit(18);
// from_bytes: "Out: limbs < 2^51 (tight)."
inline constexpr u64 FROM_BYTES_OUT = bit(51);
// The code's constants: FIELD_LIMB_MASK and the limbs of 2p in sub.
inline constexpr u64 LIMB_MASK = bit(51) - 1;
inline constexpr u64 TWO_P0 = 2 * (LIMB_MASK - 18);
inline constexpr u64 TWO_PI = 2 * LIMB_MASK;
}  // namespace portable

// backend/common/scalar.cc and backend/ifma/scalar.cc: scalars mod L in five
// 52-bit limbs.
namespace scalar {
inline constexpr u64 LIMB = bit(52);
// unpack / load32: "five 52-bit limbs (the top limb gets 48 bits)".
inline constexpr u64 LIMB4_OF_32_BYTES = bit(48);
// scalar_mul_add: "a[i] * b[i] < 2^511 (true when either is below 2^255)":
// b below 2^255 has limb 4 below 2^47.
inline constexpr u64 LIMB4_BELOW_2_255 = bit(47);
// scalar_reduce_x8: "hi those at 260, .., 468 (its top limb 44 bits)".
inline constexpr u64 HIGH_LIMB4 = bit(44);
// common montgomery_reduce: "t < R * L (nine columns, each < 2^110)".
inline constexpr int PORTABLE_COLUMN_BITS = 110;
// ifma montgomery_reduce: "In: columns < 2^57"; "the value is below 2^255, so
// limb 4 < 2^47".
inline constexpr int IFMA_COLUMN_BITS = 57;
inline constexpr u64 REDUCED_LIMB4 = bit(47);
}  // namespace scalar

// backend/ifma/field.h, radix 2^52.
namespace ifma {
inline constexpr u64 LIMB = bit(52);
// "Fe52x8 ("tight"): limbs 0..3 < 2^52 and limb 4 < 2^47 + 2^45".
inline constexpr u64 TIGHT_LIMB4 = bit(47) + bit(45);
// "carry, mul and square produce limb 4 < 2^47 + 2^12".
inline constexpr u64 CARRIED_LIMB4 = bit(47) + bit(12);
// "Fe52x8Loose: every limb < 2^64 - 2^22" (also carry's "In").
inline constexpr u64 LOOSE = ~u64{0} - bit(22) + 1;
// sub: "In: b tight, a limbs < 2^61 ... Out: loose, limbs < a + 2^58."
inline constexpr u64 SUB_IN_A = bit(61);
inline constexpr u64 SUB_OUT = bit(61) + bit(58);
// sub_wide: "In: a limbs < 2^57 + 2^52, b limbs < 2^57. Out: loose, limbs <
// 2^63 + 2^58."
inline constexpr u64 SUB_WIDE_IN_A = bit(57) + bit(52);
inline constexpr u64 SUB_WIDE_IN_B = bit(57);
inline constexpr u64 SUB_WIDE_OUT = bit(63) + bit(58);
// neg: "Out: loose, limbs < 2^58."
inline constexpr u64 NEG_OUT = bit(58);
// mul_lazy, square_lazy: "Out: loose, limbs < 2^56."
inline constexpr u64 LAZY_OUT = bit(56);
// square_lazy_biased: "Out: loose, limbs in [2^57, 2^63 + 11 * 2^52)."
inline constexpr u64 SQUARE_BIASED_MIN = bit(57);
inline constexpr u64 SQUARE_BIASED_OUT = bit(63) + 11 * bit(52);
// square_times_two_lazy_biased: "Out: loose, limbs in [2^53, 2^59 + 22 *
// 2^52)."
inline constexpr u64 TWICE_BIASED_MIN = bit(53);
inline constexpr u64 TWICE_BIASED_OUT = bit(59) + 22 * bit(52);
// from_field_elements: "Out: tight, limb 4 < 2^47 + 2^15."
inline constexpr u64 CONVERTED_LIMB4 = bit(47) + bit(15);
// to_bytes: "In: limbs < 2^52 with limb 4 < 2^48".
inline constexpr u64 TO_BYTES_LIMB4 = bit(48);
// The code's constants: LIMB52_MASK, LIMB4_MASK, SUB_BIAS (64p) and
// SUB_WIDE_BIAS (2048p) of field52_detail, and the fold factor 2^260 mod p.
inline constexpr u64 LIMB52_MASK = bit(52) - 1;
inline constexpr u64 LIMB4_MASK = bit(47) - 1;
inline constexpr u64 SUB_BIAS[5] = {bit(58) - 1216, bit(58) - 64, bit(58) - 64, bit(58) - 64, bit(53) - 64};
inline constexpr u64 SUB_WIDE_BIAS[5] = {bit(63) - 38912, bit(63) - 2048, bit(63) - 2048, bit(63) - 2048,
                                         bit(58) - 2048};
inline constexpr u64 FOLD = 608;
}  // namespace ifma

// backend/avx2/field.h, radix 2^25.5: limb i is w_i = 26 (even i) or 25
// (odd i) bits wide. Per-limb bounds are tables of the ten limbs.
namespace avx2 {
inline constexpr int LIMBS = 10;
inline constexpr int WIDTH[LIMBS] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};
struct PerLimb {
  u64 v[LIMBS];
};
// "Fe25x4 ("tight"): limb i < 2^w_i + 2^18."
inline constexpr PerLimb TIGHT = []() consteval {
  PerLimb t{};
  for (int i = 0; i < LIMBS; ++i) t.v[i] = bit(WIDTH[i]) + bit(18);
  return t;
}
();
// "Fe25x4Loose: limb i < 3.25 * 2^w_i (13 * 2^(w_i - 2))."
inline constexpr PerLimb LOOSE = []() consteval {
  PerLimb t{};
  for (int i = 0; i < LIMBS; ++i) t.v[i] = 13 * bit(WIDTH[i] - 2);
  return t;
}
();
// add: "Out: loose, limbs < 2^(w_i + 1) + 2^19."
inline constexpr PerLimb ADD_OUT = []() consteval {
  PerLimb t{};
  for (int i = 0; i < LIMBS; ++i) t.v[i] = bit(WIDTH[i] + 1) + bit(19);
  return t;
}
();
// sub: "Out: loose, limbs < 3 * 2^w_i + 2^18."
inline constexpr PerLimb SUB_OUT = []() consteval {
  PerLimb t{};
  for (int i = 0; i < LIMBS; ++i) t.v[i] = 3 * bit(WIDTH[i]) + bit(18);
  return t;
}
();
// neg: "Out: loose, limbs < 2^(w_i + 1)."
inline constexpr PerLimb NEG_OUT = []() consteval {
  PerLimb t{};
  for (int i = 0; i < LIMBS; ++i) t.v[i] = bit(WIDTH[i] + 1);
  return t;
}
();
// carry_limbs: "In: limbs < 2^64 - 2^40. Out: tight; limbs exactly below
// 2^w_i except limb 1 (< 2^25 + 2^18) and limb 5 (< 2^25 + 2^14)."
inline constexpr u64 CARRY_IN = ~u64{0} - bit(40) + 1;
inline constexpr PerLimb CARRIED = []() consteval {
  PerLimb t{};
  for (int i = 0; i < LIMBS; ++i) t.v[i] = bit(WIDTH[i]);
  t.v[1] += bit(18);
  t.v[5] += bit(14);
  return t;
}
();
// times19: "19 x for x < 2^60".
inline constexpr int TIMES19_IN_BITS = 60;
// from_field_elements, splat: "Out: tight (limbs 2i + 1 at most 2^25)."
inline constexpr PerLimb CONVERTED = []() consteval {
  PerLimb t{};
  for (int i = 0; i < LIMBS; ++i) t.v[i] = i % 2 == 0 ? bit(26) : bit(25) + 1;
  return t;
}
();
// to_bytes, store_lanes: "In: limbs < 2^32".
inline constexpr int TO_BYTES_IN_BITS = 32;
// The code's constants: field25_detail::two_p(i), 2p limb by limb.
inline constexpr PerLimb TWO_P = []() consteval {
  PerLimb t{};
  for (int i = 0; i < LIMBS; ++i) t.v[i] = (u64{2} << WIDTH[i]) - 2;
  t.v[0] = bit(27) - 38;
  return t;
}
();
}  // namespace avx2

}  // namespace torvel::bounds::stated
