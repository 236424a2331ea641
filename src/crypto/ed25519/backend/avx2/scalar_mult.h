// Scalar multiplication on four lanes at once, the AVX2 twin of the IFMA
// scalar_mult.h: the constant-time fixed-base multiplication [s]B of key
// derivation and signing (sign.cc), and the verification kernel, the
// variable-time check encode([S]B - [k]A) == R for four independent
// signatures (verify.cc hashes, reduces k and checks S < L; the kernel does
// the group work).
//
// Only translation units compiled with the AVX2 flag may include this
// header, and its functions may be called only where the dispatch reports
// AVX2 support.
//
// Thread-safety: pure functions over their arguments and constant tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/avx2/lanes.h"
#include "crypto/ed25519/backend/avx2/point.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/lanes/verification_group.h"

namespace torvel::ed25519::backend::avx2 {

// The inputs of one 4-lane group (lanes/verification_group.h).
using VerificationGroup = LaneVerificationGroup<LANES>;

// For every group g and lane i of it with its mask bit set: bit i of
// verdicts[g] is 1 iff encode([s[i]]B - [k[i]]A[i]) == r[i] in all 32 bytes;
// ignored lanes give 0. In: 1 <= groups.size() <= MAX_GROUPS_PER_CALL ==
// verdicts.size(). Variable-time (public data only).
//
// Method: the half-size form of common/scalar_split.h. Per lane, R is
// decoded strictly (y below p, a square root, no sign bit on x = 0: exactly
// the encodings some point encodes to, so comparing points is comparing
// encodings; a lane whose R does not decode is rejected), k is split into u
// and v of about 128 bits with u = v k (mod 8L), v odd, and w = v S mod L.
// Then [w]B - [u]A - [v]R = [v]([S]B - [k]A - R) is the identity (X = 0,
// Y = Z) exactly when the verdict is true. One shared chain of doublings as
// long as the group's longest |u| or v (about 130), signed radix-2^4
// digits of |u| and v over per-group tables of 0..8 multiples of -A (or A)
// and -R (about 33 cached additions each), and signed radix-2^11 digits of
// the two 128-bit halves of w over the generated tables of B and 2^128 B
// (24 mixed additions, rows read from 2 x 128 KB); positions where no lane
// has a digit are skipped. All four lanes run the same instructions (an
// ignored or rejected lane adds identities), so a partial group takes the
// same path as a full one. Each addition's entries are loaded lane by lane
// and interleaved in registers (point.h). Per group besides: one 4-lane
// square root for R, four splits and four multiplications mod L.
void check_verification_equations_x4(std::span<const VerificationGroup> groups,
                                     std::span<std::uint8_t> verdicts);

// Lane l of the result is [scalars[l]]B.
//
// In: scalars[l] 32-byte little-endian, below 2^255 (bit 255 clear; pruned
// secret scalars and values reduced mod L qualify). Out: extended
// coordinates, every one tight (Fe25x4), not normalised (Z != 1 in general).
//
// Method: per lane the 43 signed radix-64 digits e[i] in [-32, 32) of the
// scalar. Row i of the generated comb table holds (j + 1) 64^i B for j < 32
// in niels form, so every digit is one mixed addition and there are no
// doublings.
//
// Constant-time: the digits are computed with shifts, masks and adds, and a
// lane's digit is then only ever data in a vector register. Each addition
// loads its whole row (every table address is a function of the row alone)
// and picks each lane's entry with a register permutation and blends by the
// bits of |digit| - 1, masking to the identity where the digit is 0; the
// sign is applied by the mask-driven negation inside the addition. No
// branch, address or gather index depends on a scalar. The digit arrays are
// wiped (OPENSSL_cleanse) before returning; vector registers and stack spill
// slots are not, so a caller holding secrets scrubs them afterwards
// (scrub.h).
//
// Cost: 43 mixed additions (3M, then 4M back to sum form), each with a row
// selection of 120 loads, 120 permutations and 105 blends: about 305 M in
// all, for four scalars.
Extended25x4 mul_base_x4(const std::uint8_t (&scalars)[LANES][32]);

}  // namespace torvel::ed25519::backend::avx2
