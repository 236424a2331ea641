// Scalar multiplication on eight lanes at once, the twin of the portable
// scalar_mult.h: the constant-time fixed-base multiplication [s]B of key
// derivation and signing (sign.cc), and the verification kernel, the
// variable-time check encode([S]B - [k]A) == R for eight independent
// signatures (verify.cc hashes, reduces k and checks S < L; the kernel does
// the group work, on several groups per call so that they share one field
// inversion).
//
// Only translation units compiled with the AVX-512 IFMA flags may include
// this header, and its functions may be called only where the dispatch
// reports AVX-512 IFMA support.
//
// Thread-safety: pure functions over their arguments and constant tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/ifma/lanes.h"
#include "crypto/ed25519/backend/ifma/point.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/lanes/verification_group.h"

namespace torvel::ed25519::backend::ifma {

// The inputs of one 8-lane group (lanes/verification_group.h).
using VerificationGroup = LaneVerificationGroup<LANES>;

// For every group g and lane i of it with its mask bit set: bit i of
// verdicts[g] is 1 iff encode([s[i]]B - [k[i]]A[i]) == r[i] in all 32 bytes;
// ignored lanes give 0. In: 1 <= groups.size() <= MAX_GROUPS_PER_CALL ==
// verdicts.size(). Variable-time (public data only).
//
// All eight lanes always run the same instructions (an ignored lane computes
// [0]B - [0]O), so a partial group takes the same path as a full one.
// Cost per group: one shared chain of 252 doublings (two
// thirds of the time); per lane signed radix-2^5 digits of k over a
// per-group table of 0..16 multiples of -A (51 cached additions) and signed
// radix-2^12 digits of s over the generated table of 0..2048 multiples of B
// (22 mixed additions, rows read from 256 KB); each addition's entries are
// loaded lane by lane and transposed (point.h); then 5 multiplications and
// two encodings, with one inversion shared by all the groups of the call.
void check_verification_equations_x8(std::span<const VerificationGroup> groups,
                                     std::span<std::uint8_t> verdicts);

// Lane l of the result is [scalars[l]]B.
//
// In: scalars[l] 32-byte little-endian, below 2^255 (bit 255 clear; pruned
// secret scalars and values reduced mod L qualify). Out: extended
// coordinates, every one tight (Fe52x8), not normalised (Z != 1 in general).
//
// Method: per lane the 64 signed radix-16 digits e[i] in [-8, 8] of
// signed_radix16, s = sum e[i] 16^i. Row i of the generated comb table holds
// (j + 1) 256^i B for j < 8 in niels form. One accumulator takes the odd
// digits (row i / 2, weight 16 * 256^(i/2)), is doubled four times, then
// takes the even digits (weight 256^(i/2)): one mixed addition per digit.
// (Two accumulators for the odd and even digits, summed at the end, cost
// about 1.05 times as much: the work is bound by multiplier throughput, not
// by the chain's latency, and 40 live accumulator registers spill.)
//
// Constant-time: the digit of each lane is only ever data in a vector
// register. Each entry is chosen by masked broadcasts over all eight entries
// of the row (mask: lanes whose |digit| equals j + 1, computed by a vector
// compare into a mask register), starting from the identity so a zero digit
// selects nothing; the sign is applied by the mask-driven negation inside
// the addition. Every table address is a function of the row and entry
// index only; no branch, address or gather index depends on a scalar. The
// digit array is wiped (OPENSSL_cleanse) before returning; vector registers
// and stack spill slots are not, so a caller holding secrets scrubs them
// afterwards (see sign.cc).
//
// Cost: 64 mixed additions (3M lazy, then 4M back to a form with Y+X and
// Y-X carried straight from the lazy products), each with a row selection of
// 8 compares and 8 x 15 masked broadcasts, and 4 doublings: about 465 M in
// all (some 29,000 multiplier instructions), for eight scalars; the
// selections take about 15% of the time.
Extended52x8 mul_base_x8(const std::uint8_t (&scalars)[LANES][32]);

}  // namespace torvel::ed25519::backend::ifma
