// The limb bounds of the radix-2^25.5 vector field (field.h) and the limb
// layout they are written in: the limbs' widths and 2p, which its
// subtractions add. Each bound is stated once here; field.h's comments name
// them, and its operations check them in the bounds build.
//
// Only constants evaluated at compile time, with no vector types: code built
// without the AVX2 flags (the bounds analysis in tools/bounds) uses them
// directly.
//
// Thread-safety: constants only.
#pragma once

#include <cstdint>

#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/limb_bounds.h"

namespace torvel::ed25519::backend::avx2 {

inline constexpr int LIMBS = 10;

namespace field25_detail {

constexpr bool odd(int i) { return (i & 1) != 0; }

// Width of limb i: 26 bits for even i, 25 for odd i.
constexpr int width(int i) { return odd(i) ? 25 : 26; }

// 2p, limb by limb: 2^27 - 38, then 2^26 - 2 (odd limbs) and 2^27 - 2 (even
// limbs). Every limb exceeds the largest limb of a tight value, so a + 2p - b
// never underflows for tight b.
constexpr std::uint64_t two_p(int i) {
  return i == 0 ? (std::uint64_t{1} << 27) - 38 : (std::uint64_t{2} << width(i)) - 2;
}

}  // namespace field25_detail

// The limb bounds of this field, each stated once: the comments name them
// and the bounds build checks them.
namespace bounds25 {
using Bounds = arith::LimbBounds<LIMBS>;
using arith::pow2;

// Limb i below below_for_width(w_i).
template <class BelowForWidth>
constexpr Bounds by_width(BelowForWidth below_for_width) {
  Bounds r{};
  for (int i = 0; i < LIMBS; ++i) r.below[i] = below_for_width(field25_detail::width(i));
  return r;
}

// Fe25x4 ("tight").
inline constexpr Bounds TIGHT = by_width([](int w) { return pow2(w) + pow2(18); });
// carry's output, and so mul's and square's: every limb below its width
// except limbs 1 and 5, which take the last carries of the two chains.
inline constexpr Bounds CARRIED = [] {
  Bounds r = by_width(pow2);
  r.below[1] += pow2(18);
  r.below[5] += pow2(14);
  return r;
}();
// splat's and from_field_elements' output: each tight portable limb split
// into its low 26 bits and the rest (at most 2^25).
inline constexpr Bounds REPACKED = by_width([](int w) { return w == 26 ? pow2(26) : pow2(25) + 1; });
// Fe25x4Loose: 3.25 * 2^w_i.
inline constexpr Bounds LOOSE = by_width([](int w) { return 13 * pow2(w - 2); });
// add of two tight values.
inline constexpr Bounds SUM = by_width([](int w) { return pow2(w + 1) + pow2(19); });
// sub of two tight values: a tight limb plus 2p's.
inline constexpr Bounds DIFFERENCE = by_width([](int w) { return 3 * pow2(w) + pow2(18); });
// neg of a tight value: 2p's limbs.
inline constexpr Bounds NEGATION = by_width([](int w) { return pow2(w + 1); });
// carry's input (any product column qualifies).
inline constexpr Bounds CARRY_INPUT = arith::uniform_bounds<LIMBS>(0 - pow2(40));
// The columns of a product or square of loose operands before the carry:
// column 0, the largest, is 77 E^2 + 190 O^2 for even and odd limbs at most
// E and O (about 2^62.4).
inline constexpr std::uint64_t LOOSE_EVEN_MAX = LOOSE.below[0] - 1, LOOSE_ODD_MAX = LOOSE.below[1] - 1;
inline constexpr Bounds PRODUCT_COLUMNS = arith::uniform_bounds<LIMBS>(
    77 * LOOSE_EVEN_MAX * LOOSE_EVEN_MAX + 190 * LOOSE_ODD_MAX * LOOSE_ODD_MAX + 1);
// square_times_two's columns, doubled before the carry.
inline constexpr Bounds DOUBLED_COLUMNS = arith::uniform_bounds<LIMBS>(2 * PRODUCT_COLUMNS.below[0] - 1);
// to_bytes' input: limbs 2i and 2i + 1 then join below 2^58, within the
// portable carry's input.
inline constexpr Bounds TO_BYTES_INPUT = arith::uniform_bounds<LIMBS>(pow2(32));

static_assert(within(CARRIED, TIGHT) && within(REPACKED, TIGHT) && within(TIGHT, LOOSE));
static_assert(within(SUM, LOOSE) && within(DIFFERENCE, LOOSE) && within(NEGATION, LOOSE));
static_assert(within(PRODUCT_COLUMNS, CARRY_INPUT) && within(DOUBLED_COLUMNS, CARRY_INPUT));
static_assert(within(LOOSE, TO_BYTES_INPUT) && pow2(32) + (pow2(32) << 26) <= arith::bounds51::CARRY_INPUT.below[0]);
static_assert(sum_within(TIGHT, TIGHT, SUM));
// 2p's limbs: no tight limb above them (sub and neg never underflow), and
// sub's and neg's results.
static_assert([] {
  for (int i = 0; i < LIMBS; ++i) {
    const std::uint64_t two_p = field25_detail::two_p(i);
    if (TIGHT.below[i] - 1 > two_p || two_p + TIGHT.below[i] - 1 >= DIFFERENCE.below[i] ||
        two_p >= NEGATION.below[i]) {
      return false;
    }
  }
  return true;
}());
// The multiplier's operands fit 32 bits: 19 times a loose limb, 4 times one
// (square's doubled cross products of odd limbs).
static_assert(19 * LOOSE_EVEN_MAX < pow2(32) && 38 * LOOSE_ODD_MAX < pow2(32) && 4 * LOOSE_EVEN_MAX < pow2(32));
}  // namespace bounds25

}  // namespace torvel::ed25519::backend::avx2
