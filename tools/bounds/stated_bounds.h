// The engines' limb bounds and field constants as the bounds analysis and
// the tests' flag-free parts use them. Each backend states its bounds once,
// in a header without vector types: backend/arith/field.h (portable, used
// directly as arith::bounds51), backend/ifma/field_bounds.h and
// backend/avx2/field_bounds.h; this header only gathers the vector ones
// under short names. The scalar bounds mod L have no named constants in the
// engine; each repeats the comment of backend/common/scalar.cc or
// backend/ifma/scalar.cc it names, and the test runs those functions on
// inputs at these bounds against the analysis.
//
// Only constants, evaluated at compile time, and no library code, so a
// translation unit built with vector flags may include it.
//
// Thread-safety: constants only.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/ed25519/backend/arith/limb_bounds.h"
#include "crypto/ed25519/backend/avx2/field_bounds.h"
#include "crypto/ed25519/backend/ifma/field_bounds.h"

namespace torvel::bounds::stated {

using u64 = std::uint64_t;
using ed25519::backend::arith::LimbBounds;
using ed25519::backend::arith::pow2;
using ed25519::backend::arith::uniform_bounds;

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

// backend/avx2/field_bounds.h, radix 2^25.5: flag-free, so used as it
// stands. Limb i is w_i = WIDTH[i] (26 for even i, 25 for odd i) bits wide,
// and TWO_P[i] is limb i of 2p, both from field25_detail.
namespace avx2 {
using namespace ed25519::backend::avx2::bounds25;
using ed25519::backend::avx2::LIMBS;

inline constexpr std::array<int, LIMBS> WIDTH = [] {
  std::array<int, LIMBS> r{};
  for (int i = 0; i < LIMBS; ++i) r[i] = ed25519::backend::avx2::field25_detail::width(i);
  return r;
}();
inline constexpr std::array<u64, LIMBS> TWO_P = [] {
  std::array<u64, LIMBS> r{};
  for (int i = 0; i < LIMBS; ++i) r[i] = ed25519::backend::avx2::field25_detail::two_p(i);
  return r;
}();
// The operand bound of field25_detail::times19, which the carry out of limb
// 9 passes through: its comment's "19 x for x < 2^60" (a helper's
// precondition, not a limb bound; the engine names no constant for it).
inline constexpr int TIMES19_OPERAND_BITS = 60;
}  // namespace avx2

}  // namespace torvel::bounds::stated
