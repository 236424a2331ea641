// The limb bounds of the radix-2^52 vector field (field.h) and the constants
// they derive from: the biases its subtractions add, its limb masks and the
// factor by which products fold their high columns. Each bound is stated
// once here; field.h's comments name them, and its operations check them in
// the bounds build.
//
// Only constants evaluated at compile time, with no vector types: code built
// without the AVX-512 flags (the bounds analysis in tools/bounds) uses them
// directly.
//
// Thread-safety: constants only.
#pragma once

#include <cstdint>

#include "crypto/ed25519/backend/arith/limb_bounds.h"

namespace torvel::ed25519::backend::ifma {

namespace field52_detail {

// 64p with every limb at least 2^52 (limb 4 at least 2^53 - 64), so
// a + 64p - b never underflows for b with limbs < 2^52: limbs 2^58 - 1216,
// 2^58 - 64 (x3), 2^53 - 64.
inline constexpr std::uint64_t SUB_BIAS[5] = {
    (std::uint64_t{1} << 58) - 1216, (std::uint64_t{1} << 58) - 64, (std::uint64_t{1} << 58) - 64,
    (std::uint64_t{1} << 58) - 64, (std::uint64_t{1} << 53) - 64};

// 2048p (limbs 2^63 - 38912, 2^63 - 2048 (x3), 2^58 - 2048), so
// a + 2048p - b never underflows for b within WIDE_OPERAND, which every lazy
// product satisfies.
inline constexpr std::uint64_t SUB_WIDE_BIAS[5] = {
    (std::uint64_t{1} << 63) - 38912, (std::uint64_t{1} << 63) - 2048,
    (std::uint64_t{1} << 63) - 2048, (std::uint64_t{1} << 63) - 2048,
    (std::uint64_t{1} << 58) - 2048};

// 2^260 mod p: a product column of weight 2^(52k), k >= 5, folds into column
// k - 5 times this.
inline constexpr std::uint64_t FOLD_FACTOR = 608;

}  // namespace field52_detail

inline constexpr std::uint64_t LIMB52_MASK = (std::uint64_t{1} << 52) - 1;
inline constexpr std::uint64_t LIMB4_MASK = (std::uint64_t{1} << 47) - 1;  // bits 208..254

// The limb bounds of this field, each stated once: the comments name them
// and the bounds build checks them.
namespace bounds52 {
using Bounds = arith::LimbBounds<5>;
using arith::pow2;
using arith::uniform_bounds;

// Fe52x8 ("tight"): the value below 1.25 * 2^255.
inline constexpr Bounds TIGHT = {{pow2(52), pow2(52), pow2(52), pow2(52), pow2(47) + pow2(45)}};
// carry's output, and so mul's and square's.
inline constexpr Bounds CARRIED = {{pow2(52), pow2(52), pow2(52), pow2(52), pow2(47) + pow2(12)}};
// splat's and from_field_elements' output: a tight portable element (value
// below 2^255 + 2^223) repacked.
inline constexpr Bounds REPACKED = {{pow2(52), pow2(52), pow2(52), pow2(52), pow2(47) + pow2(15)}};
// Fe52x8Loose: carry's input, whose limb 0 then takes 19 times the bits of
// limb 4 above 2^255 without wrapping.
inline constexpr Bounds LOOSE = uniform_bounds<5>(0 - pow2(22));
// sub's minuend, and its result: the minuend plus 64p (SUB_BIAS).
inline constexpr Bounds SUB_MINUEND = uniform_bounds<5>(pow2(61));
inline constexpr Bounds DIFFERENCE = uniform_bounds<5>(pow2(61) + pow2(58));
// neg's result: 64p's limbs.
inline constexpr Bounds NEGATION = uniform_bounds<5>(pow2(58));
// The ten product columns of two tight values (product_columns; and, apart
// from its bias, square_columns): column k sums the low halves of the limb
// products a[i] b[j] with i + j = k and the high halves of those with
// i + j = k - 1, each half at most what the limbs' maxima give.
constexpr arith::LimbBounds<10> product_columns_of(const Bounds& a) {
  arith::LimbBounds<10> r{};
  for (int k = 0; k < 10; ++k) r.below[k] = 1;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const unsigned __int128 largest = static_cast<unsigned __int128>(a.below[i] - 1) * (a.below[j] - 1);
      r.below[i + j] += largest < pow2(52) ? static_cast<std::uint64_t>(largest) : pow2(52) - 1;
      r.below[i + j + 1] += static_cast<std::uint64_t>(largest >> 52);
    }
  }
  return r;
}
inline constexpr arith::LimbBounds<10> PRODUCT_COLUMNS = product_columns_of(TIGHT);
// The high columns 5..9 as reduce_columns takes them.
inline constexpr Bounds HIGH_COLUMNS = {{PRODUCT_COLUMNS.below[5], PRODUCT_COLUMNS.below[6], PRODUCT_COLUMNS.below[7],
                                         PRODUCT_COLUMNS.below[8], PRODUCT_COLUMNS.below[9]}};
// reduce_columns' result with the top `whole` of columns 8, 7, 6 folded
// whole and the rest in halves (see there), before doubling or any bias.
constexpr Bounds reduced_columns(int whole) {
  unsigned __int128 largest[5];
  for (int k = 0; k < 5; ++k) largest[k] = PRODUCT_COLUMNS.below[k] - 1;
  for (int k = 5; k < 9; ++k) {
    const std::uint64_t column = PRODUCT_COLUMNS.below[k] - 1;
    if (k >= 9 - whole) {
      largest[k - 5] += static_cast<unsigned __int128>(field52_detail::FOLD_FACTOR) * column;
    } else {
      largest[k - 5] += LIMB52_MASK;  // low half of FOLD_FACTOR times the low 52 bits
      largest[k - 4] += ((field52_detail::FOLD_FACTOR * LIMB52_MASK) >> 52) +
                        field52_detail::FOLD_FACTOR * (column >> 52);
    }
  }
  largest[4] += field52_detail::FOLD_FACTOR * (PRODUCT_COLUMNS.below[9] - 1);
  Bounds r{};
  for (int k = 0; k < 5; ++k) {
    // A sum past LOOSE saturates, so the static_asserts below see it.
    r.below[k] = largest[k] < LOOSE.below[k] ? static_cast<std::uint64_t>(largest[k] + 1) : ~std::uint64_t{0};
  }
  return r;
}
// mul_lazy's result (columns 7 and 8 whole): limbs below 2, 4, 1877, 663
// and 10 times 2^52.
inline constexpr Bounds LAZY_PRODUCT = reduced_columns(2);
// square_lazy's result (column 8 whole): limbs below 2, 4, 6, 663 and 10
// times 2^52.
inline constexpr Bounds LAZY_SQUARE = reduced_columns(1);
// What mul and square carry (columns 6, 7 and 8 whole): limbs below 2,
// 3091, 1877, 663 and 10 times 2^52.
inline constexpr Bounds CARRIED_PRODUCT = reduced_columns(3);
// sub_wide's operands (lazy products, sums of two tight values): limbs 0..3
// below 2048p's, and limb 4 below 63 times 2^52; its result: an operand
// plus 2048p (SUB_WIDE_BIAS).
inline constexpr Bounds WIDE_OPERAND = {{2047 * pow2(52), 2047 * pow2(52), 2047 * pow2(52), 2047 * pow2(52),
                                         63 * pow2(52)}};
inline constexpr Bounds WIDE_DIFFERENCE = uniform_bounds<5>(0 - pow2(52));

// `times` (a lazy product on top of `bias`), limb by limb.
constexpr Bounds biased(const std::uint64_t (&bias)[5], std::uint64_t times) {
  Bounds r{};
  for (int i = 0; i < 5; ++i) {
    r.at_least[i] = times * bias[i];
    r.below[i] = times * (bias[i] + LAZY_PRODUCT.below[i] - 1) + 1;
  }
  return r;
}
// square_lazy_biased's result: a lazy square (columns 7 and 8 whole, as
// LAZY_PRODUCT) on top of 2048p.
inline constexpr Bounds BIASED_SQUARE = biased(field52_detail::SUB_WIDE_BIAS, 1);
// square_times_two_lazy_biased's result: twice such a square on top of 64p.
inline constexpr Bounds BIASED_DOUBLE_SQUARE = biased(field52_detail::SUB_BIAS, 2);
// to_bytes' input: the value below 2^256.
inline constexpr Bounds TO_BYTES_INPUT = {{pow2(52), pow2(52), pow2(52), pow2(52), pow2(48)}};

static_assert(within(CARRIED, TIGHT) && within(REPACKED, TIGHT) && within(TIGHT, SUB_MINUEND));
static_assert(within(TIGHT, TO_BYTES_INPUT));
static_assert(within(DIFFERENCE, LOOSE) && within(WIDE_DIFFERENCE, LOOSE) && within(BIASED_SQUARE, LOOSE) &&
              within(BIASED_DOUBLE_SQUARE, LOOSE));
// Every fold stays within LOOSE.
static_assert(within(LAZY_SQUARE, LOOSE) && within(LAZY_PRODUCT, LOOSE) && within(CARRIED_PRODUCT, LOOSE));
// The sums the point formulas form of lazy values: two lazy products
// (additions), and Y^2 + 2048p plus X^2 (doubling).
static_assert(sum_within(LAZY_PRODUCT, LAZY_PRODUCT, LOOSE) && sum_within(BIASED_SQUARE, LAZY_SQUARE, LOOSE));
// sub_wide: every operand it is given, and no limb of its result wraps.
static_assert(within(LAZY_PRODUCT, WIDE_OPERAND) && sum_within(TIGHT, TIGHT, WIDE_OPERAND));
constexpr bool wide_difference_fits() {
  for (int i = 0; i < 5; ++i) {
    if (WIDE_OPERAND.below[i] - 1 + field52_detail::SUB_WIDE_BIAS[i] >= WIDE_DIFFERENCE.below[i]) return false;
  }
  return true;
}
static_assert(wide_difference_fits());
static_assert(19 * (~std::uint64_t{0} >> 47) < 0 - LOOSE.below[0]);
// No subtraction underflows: each bias limb is at least the subtrahend's.
constexpr bool no_underflow(const std::uint64_t (&minuend_least)[5], const Bounds& subtrahend) {
  for (int i = 0; i < 5; ++i) {
    if (minuend_least[i] < subtrahend.below[i] - 1) return false;
  }
  return true;
}
static_assert(no_underflow(field52_detail::SUB_BIAS, TIGHT));
static_assert(no_underflow(field52_detail::SUB_WIDE_BIAS, WIDE_OPERAND));
static_assert(no_underflow(BIASED_SQUARE.at_least, LAZY_SQUARE));  // sub_biased after square_lazy_biased
static_assert(no_underflow(BIASED_DOUBLE_SQUARE.at_least, TIGHT));  // ... after square_times_two_lazy_biased
// reduce_columns folds column 9 whole by one low half: FOLD_FACTOR times it
// stays below 2^52.
static_assert(field52_detail::FOLD_FACTOR * (HIGH_COLUMNS.below[4] - 1) < pow2(52));
}  // namespace bounds52

}  // namespace torvel::ed25519::backend::ifma
