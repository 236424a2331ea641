// The vector backends' limb bounds and field constants, for code built
// without vector flags: the bounds analysis, whose translation units must
// run on any x86-64 CPU, and the tests' flag-free parts. The engine states
// them once, in bounds52 and field52_detail of backend/ifma/field.h and in
// bounds25 and field25_detail of backend/avx2/field.h, but those headers
// include <immintrin.h> and need their backend's instruction-set flags. So
// each number is repeated here under the engine's own name, and the test
// adapters built with those flags (tests/crypto/field_bounds_runners_ifma.cc
// and field_bounds_runners_avx2.cc) static_assert, name by name, that it
// equals the engine's: a change to either side fails the build until the
// other follows.
//
// The portable field's bounds and constants are not repeated:
// backend/arith/field.h is flag-free, and the analysis uses arith::bounds51,
// FIELD_LIMB_MASK and the limbs of 2p themselves. The scalar bounds mod L
// have no named constants in the engine; each repeats the comment of
// backend/common/scalar.cc or backend/ifma/scalar.cc it names, and the test
// runs those functions on inputs at these bounds against the analysis.
//
// Only constants, evaluated at compile time, and no library code, so a
// translation unit built with vector flags may include it.
//
// Thread-safety: constants only.
#pragma once

#include <cstdint>

#include "crypto/ed25519/backend/arith/limb_bounds.h"

namespace torvel::bounds::stated {

using u64 = std::uint64_t;
using ed25519::backend::arith::LimbBounds;
using ed25519::backend::arith::pow2;
using ed25519::backend::arith::uniform_bounds;

// True when a and b bound every limb alike, for the adapters' static_asserts.
template <int LIMB_COUNT>
constexpr bool same(const LimbBounds<LIMB_COUNT>& a, const LimbBounds<LIMB_COUNT>& b) {
  for (int i = 0; i < LIMB_COUNT; ++i) {
    if (a.below[i] != b.below[i] || a.at_least[i] != b.at_least[i]) return false;
  }
  return true;
}

// Scalars mod L in five 52-bit limbs (backend/common/scalar.cc and
// backend/ifma/scalar.cc).
namespace scalar {
inline constexpr u64 LIMB = pow2(52);
// unpack and load32: "five 52-bit limbs (the top limb gets 48 bits)".
inline constexpr u64 LIMB4_OF_32_BYTES = pow2(48);
// scalar_mul_add: "a[i] * b[i] < 2^511 (true when either is below 2^255)":
// b below 2^255 has limb 4 below 2^47.
inline constexpr u64 LIMB4_BELOW_2_255 = pow2(47);
// scalar_reduce_x8: the high limbs "at 260, .., 468 (its top limb 44 bits)".
inline constexpr u64 HIGH_LIMB4 = pow2(44);
// common montgomery_reduce: "t < R * L (nine columns, each < 2^110)".
inline constexpr int PORTABLE_COLUMN_BITS = 110;
// ifma montgomery_reduce: "In: columns < 2^57"; "the value is below 2^255, so
// limb 4 < 2^47".
inline constexpr int IFMA_COLUMN_BITS = 57;
inline constexpr u64 REDUCED_LIMB4 = pow2(47);
}  // namespace scalar

// backend/ifma/field.h, radix 2^52: field52_detail's biases, the masks, and
// bounds52, each under the engine's name.
namespace ifma {
using Bounds = LimbBounds<5>;

inline constexpr u64 LIMB52_MASK = pow2(52) - 1;
inline constexpr u64 LIMB4_MASK = pow2(47) - 1;
// field52_detail::SUB_BIAS (64p) and SUB_WIDE_BIAS (2048p).
inline constexpr u64 SUB_BIAS[5] = {pow2(58) - 1216, pow2(58) - 64, pow2(58) - 64, pow2(58) - 64, pow2(53) - 64};
inline constexpr u64 SUB_WIDE_BIAS[5] = {pow2(63) - 38912, pow2(63) - 2048, pow2(63) - 2048, pow2(63) - 2048,
                                         pow2(58) - 2048};
// The factor 2^260 mod p by which reduce_columns folds the high columns;
// the engine writes it as a literal, and the test checks it in BIGNUM.
inline constexpr u64 FOLD = 608;

inline constexpr Bounds TIGHT = {{pow2(52), pow2(52), pow2(52), pow2(52), pow2(47) + pow2(45)}};
inline constexpr Bounds CARRIED = {{pow2(52), pow2(52), pow2(52), pow2(52), pow2(47) + pow2(12)}};
inline constexpr Bounds REPACKED = {{pow2(52), pow2(52), pow2(52), pow2(52), pow2(47) + pow2(15)}};
inline constexpr Bounds LOOSE = uniform_bounds<5>(0 - pow2(22));
inline constexpr Bounds SUB_MINUEND = uniform_bounds<5>(pow2(61));
inline constexpr Bounds DIFFERENCE = uniform_bounds<5>(pow2(61) + pow2(58));
inline constexpr Bounds NEGATION = uniform_bounds<5>(pow2(58));
inline constexpr Bounds LAZY_PRODUCT = uniform_bounds<5>(11 * pow2(52));
inline constexpr Bounds WIDE_MINUEND = uniform_bounds<5>(pow2(57) + pow2(52));
inline constexpr Bounds WIDE_SUBTRAHEND = uniform_bounds<5>(pow2(57));
inline constexpr Bounds WIDE_DIFFERENCE = uniform_bounds<5>(pow2(63) + pow2(58));
// `times` a lazy product on top of `bias`, limb by limb: BIASED_SQUARE is
// one on 2048p, BIASED_DOUBLE_SQUARE two on 64p.
constexpr Bounds lazy_products_on(const u64 (&bias)[5], u64 times) {
  Bounds r{};
  for (int i = 0; i < 5; ++i) {
    r.at_least[i] = times * bias[i];
    r.below[i] = times * (bias[i] + LAZY_PRODUCT.below[i] - 1) + 1;
  }
  return r;
}
inline constexpr Bounds BIASED_SQUARE = lazy_products_on(SUB_WIDE_BIAS, 1);
inline constexpr Bounds BIASED_DOUBLE_SQUARE = lazy_products_on(SUB_BIAS, 2);
inline constexpr Bounds TO_BYTES_INPUT = {{pow2(52), pow2(52), pow2(52), pow2(52), pow2(48)}};
}  // namespace ifma

// backend/avx2/field.h, radix 2^25.5: limb i is w_i = 26 (even i) or 25
// (odd i) bits wide. LIMBS, WIDTH (field25_detail::width), TWO_P
// (field25_detail::two_p) and bounds25, each under the engine's name.
namespace avx2 {
inline constexpr int LIMBS = 10;
using Bounds = LimbBounds<LIMBS>;
inline constexpr int WIDTH[LIMBS] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};

// Limb i below below_for_width(w_i).
template <class BelowForWidth>
constexpr Bounds by_width(BelowForWidth below_for_width) {
  Bounds r{};
  for (int i = 0; i < LIMBS; ++i) r.below[i] = below_for_width(WIDTH[i]);
  return r;
}

// 2p limb by limb, which sub and neg add.
inline constexpr u64 TWO_P[LIMBS] = {pow2(27) - 38, pow2(26) - 2, pow2(27) - 2, pow2(26) - 2, pow2(27) - 2,
                                     pow2(26) - 2,  pow2(27) - 2, pow2(26) - 2, pow2(27) - 2, pow2(26) - 2};
// The operand bound of field25_detail::times19, which the carry out of limb
// 9 passes through: its comment's "19 x for x < 2^60" (a helper's
// precondition, not a limb bound; the engine names no constant for it).
inline constexpr int TIMES19_OPERAND_BITS = 60;

inline constexpr Bounds TIGHT = by_width([](int w) { return pow2(w) + pow2(18); });
inline constexpr Bounds CARRIED = [] {
  Bounds r = by_width(pow2);
  r.below[1] += pow2(18);
  r.below[5] += pow2(14);
  return r;
}();
inline constexpr Bounds REPACKED = by_width([](int w) { return w == 26 ? pow2(26) : pow2(25) + 1; });
inline constexpr Bounds LOOSE = by_width([](int w) { return 13 * pow2(w - 2); });
inline constexpr Bounds SUM = by_width([](int w) { return pow2(w + 1) + pow2(19); });
inline constexpr Bounds DIFFERENCE = by_width([](int w) { return 3 * pow2(w) + pow2(18); });
inline constexpr Bounds NEGATION = by_width([](int w) { return pow2(w + 1); });
inline constexpr Bounds CARRY_INPUT = uniform_bounds<LIMBS>(0 - pow2(40));
inline constexpr Bounds TO_BYTES_INPUT = uniform_bounds<LIMBS>(pow2(32));
}  // namespace avx2

}  // namespace torvel::bounds::stated
