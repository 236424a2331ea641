// Constant-time fixed-base multiplication [s]B for eight secret scalars at
// once, one per 64-bit lane, on the radix-2^52 group law of point52x8.h: the
// public-key and nonce-point multiplications of the 8-lane signing path.
//
// AVX-512 only: the result is an 8-lane vector type, so only translation
// units compiled with the AVX-512 IFMA flags (torvel_avx512_sources) may
// include this header, and the function may be called only where
// backend::cpu_has_avx512_ifma() is true.
//
// Thread-safety: pure function over its arguments and a constant table.
#pragma once

#include <cstdint>

#include "crypto/ed25519/backend/ifma/point52x8.h"

namespace torvel::ed25519::backend::ifma {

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
// (Two accumulators for the odd and even digits, summed at the end, measured
// about 5% slower on Zen 5: the work is bound by multiplier throughput, not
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
// all (some 29,000 multiplier instructions), for eight scalars; about 8.5 us
// on one Zen 5 EPYC core (the selections take about 1.3 us of it).
Extended52x8 mul_base_x8(const std::uint8_t (&scalars)[LANES][32]);

}  // namespace torvel::ed25519::backend::ifma
