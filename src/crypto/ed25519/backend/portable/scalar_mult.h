// Scalar multiplication on edwards25519: the constant-time fixed-base
// multiplication [s]B used by key derivation and signing, and the
// variable-time double-scalar multiplication [a]B + [b]P used by verification.
//
// Both use base-point tables computed at build time by
// tables/gen_base_tables.cc from the group law in point.h:
//  - a comb table of 32 x 8 niels points, entry [i][j] = (j + 1) * 256^i * B;
//  - the 64 odd multiples B, 3B, ..., 127B for width-8 NAF digits, and
//    the same of 2^128 B.
//
// Thread-safety: pure functions over constant tables, no shared mutable state.
// Invariants: the tables are never written; every table entry is fully
// reduced.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/arith/point.h"

namespace torvel::ed25519::backend::portable {

// [s]B. In: s < 2^255 (bit 255 clear; true for pruned secret scalars and for
// values reduced mod L). Constant-time: each of the 64 table lookups reads
// all 8 candidates and selects with masks. The digit array is wiped before
// returning; the selected entries, the accumulators and spill slots stay
// in its dead frames, so a caller holding secrets clears the stack below
// it afterwards (sign.cc does). Cost: 64 mixed additions, 4 doublings.
arith::ExtendedPoint mul_base(std::span<const std::uint8_t, 32> s);

// [a]B + [b]P. In: a, b < 2^255. Variable-time (public inputs only): width-8
// NAF of a over the odd-multiples table, width-5 NAF of b over 8 cached odd
// multiples of P built per call. Cost: about 253 doublings, 8 + ~43 cached
// additions and ~28 mixed additions.
arith::ProjectivePoint double_mul_base_vartime(std::span<const std::uint8_t, 32> a,
                                               const arith::AffinePoint& p,
                                               std::span<const std::uint8_t, 32> b);

// [a_low]B + [a_high](2^128 B) + [b]P + [c]Q, the form verification checks
// with half-size scalars. In: all four scalars below 2^255 (about 128 bits
// each in use, the cost following the longest). Variable-time (public
// inputs only): width-8 NAF of a_low and a_high over the odd multiples of B
// and 2^128 B, width-5 NAF of b and c over 8 cached odd multiples of P and
// of Q built per call. Cost for 128-bit scalars: about 128 doublings, 2 x
// (8 + ~22) cached additions and ~28 mixed additions.
arith::ProjectivePoint quad_mul_vartime(std::span<const std::uint8_t, 32> a_low,
                                        std::span<const std::uint8_t, 32> a_high, const arith::AffinePoint& p,
                                        std::span<const std::uint8_t, 32> b, const arith::AffinePoint& q,
                                        std::span<const std::uint8_t, 32> c);

}  // namespace torvel::ed25519::backend::portable
