// Batch Ed25519 key derivation and signing on the AVX-512 IFMA backend,
// eight keys or signatures per vector pass (RFC 8032 sections 5.1.5 and
// 5.1.6, byte for byte the results of SigningKey::from_secret and
// SigningKey::sign).
//
// The header needs no AVX-512 flags; call these functions only where
// backend::cpu_has_avx512_ifma() is true (dispatch.h), elsewhere they fault
// with an illegal instruction.
//
// Thread-safety: pure functions over their arguments and constant tables;
// concurrent calls on disjoint outputs are safe.
//
// Constant-time: seeds, scalars, prefixes, nonces and their digests never
// decide a branch, a memory address or a gather index. The 8-lane SHA-512
// branches and loads by message lengths only (public); the fixed-base
// multiplication selects table entries by masked moves over whole rows
// (scalar_mult.h); reductions mod L and S = r + k s are the 8-lane
// constant-time scalar_reduce_x8 and scalar_mul_add_x8 (scalar.h), whose
// limbs stay in registers. Only public values (the
// points A and R once normalised, lengths, counts) take variable-time
// paths (to_bytes of the affine coordinates).
//
// Wiping: every secret intermediate the functions keep in memory (digests,
// scalars, nonces, the projective coordinates of A and R, which depend on
// the digit chain) is wiped with OPENSSL_cleanse. Before returning, each
// function also overwrites the stack area its callees used (a noinline
// function clearing a local buffer larger than their deepest frame chain)
// and zeroes zmm0-31 and the mask registers k1-k7, where vector spills and
// leftovers of the kernels sit. That scrub is what makes the public-input
// sha512_lanes fit for the seed and prefix || M hashes: its message schedule
// and state copies live in those registers and that stack area. One scrub
// per call rather than one per hash (which would cost 8 times as much).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/arith/expanded_key.h"
#include "crypto/ed25519/engine.h"

namespace torvel::ed25519::backend::ifma {

// keys[i] from seeds[i] for every i: h = SHA-512(seed), scalar = pruned
// low half of h, prefix = high half, point = [scalar]B fully reduced,
// encoding = its encoding.
//
// In: seeds.size() == keys.size(), any size (0 does nothing); seeds and keys
// do not overlap. Out: keys fully written; nothing else.
// Seeds are processed in groups of eight lanes; a final short group runs
// with its unused lanes hashing nothing (their digests stay zero) and
// multiplying the zero scalar,
// and nothing of those lanes is written. All groups of one call share one
// field inversion (Montgomery's trick over the groups and lanes, a fixed
// sequence of operations) for the affine conversion.
//
// Cost per group of 8: one 8-lane SHA-512 compression, one mul_base_x8
// (about 465 field multiplications of 8 lanes), 2 multiplications and two
// 8-lane to_bytes for the affine point; per call one shared inversion (3
// multiplications per group, plus one portable invert) and about 2.1 KB of heap
// per group (projective points, Z and Z^-1, affine bytes).
void derive_in_8_lanes(std::span<const Seed> seeds, std::span<arith::ExpandedKey> keys);

// signatures[i] = the Ed25519 signature by keys[i] of messages[i], for
// every i: r = SHA-512(prefix || M) mod L, R = [r]B, k = SHA-512(R || A ||
// M) mod L, S = (r + k s) mod L, signature = encode(R) || S.
//
// In: keys[i] as derive_in_8_lanes writes them (scalar below 2^255); messages of
// any lengths (0 included); all three the same size, any size. signatures does not overlap the
// keys or messages. Out: signatures fully written; nothing else.
// Groups and the final short group as in derive_in_8_lanes (unused lanes hash
// nothing, keep a zero digest and so multiply the zero scalar); all groups
// of a call share one inversion for the encodings of R.
//
// Cost per group of 8: two 8-lane SHA-512 passes (prefix || M: one
// compression per 128 bytes of the longest message + 17; R || A || M: the
// same for 64 bytes more), one mul_base_x8, 2 multiplications and two
// 8-lane to_bytes, two scalar_reduce_x8 (r and k) and one
// scalar_mul_add_x8; per call one shared inversion and about 2.4 KB of heap
// per group (the nonces included). The three 8-lane scalar operations take
// about 2% of a signature (bench_sign, bench_scalar), each about a tenth of
// the time of the portable function called once per lane.
void sign_in_8_lanes(std::span<const arith::ExpandedKey> keys, std::span<const std::span<const std::uint8_t>> messages,
                     std::span<Signature> signatures);

}  // namespace torvel::ed25519::backend::ifma
