// The vector backends' limb bounds and field constants, for code built
// without vector flags: the bounds analysis, whose translation units must
// run on any x86-64 CPU, and the tests' flag-free parts.
//
// The IFMA field states its bounds in a flag-free header,
// backend/ifma/field_bounds.h, and the portable field in
// backend/arith/field.h; both are used as they stand. The AVX2 field states
// bounds25 and field25_detail in backend/avx2/field.h, which includes
// <immintrin.h> and needs the AVX2 flags, so each of those numbers is
// repeated here under the engine's own name, and the test adapter built
// with those flags (tests/crypto/field_bounds_runners_avx2.cc)
// static_asserts, name by name, that it equals the engine's: a change to
// either side fails the build until the other follows. The scalar bounds
// mod L have no named constants in the engine; each repeats the comment of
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
#include "crypto/ed25519/backend/ifma/field_bounds.h"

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

// backend/ifma/field_bounds.h, radix 2^52: flag-free, so used as it stands.
namespace ifma {
using namespace ed25519::backend::ifma::bounds52;
using ed25519::backend::ifma::LIMB4_MASK;
using ed25519::backend::ifma::LIMB52_MASK;
using ed25519::backend::ifma::field52_detail::FOLD_FACTOR;
using ed25519::backend::ifma::field52_detail::SUB_BIAS;
using ed25519::backend::ifma::field52_detail::SUB_WIDE_BIAS;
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
