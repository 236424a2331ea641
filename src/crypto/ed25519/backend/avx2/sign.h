// Batch Ed25519 key derivation and signing on the AVX2 backend, four keys or
// signatures per vector pass (RFC 8032 sections 5.1.5 and 5.1.6, byte for
// byte the results of SigningKey::from_secret and SigningKey::sign): the
// shared group logic of lanes/lane_signing.h over the 4-lane SHA-512
// (sha512_lanes.h), the 4-lane fixed-base multiplication (scalar_mult.h) and
// field, and the shared constant-time scalar arithmetic mod L lane by lane.
//
// The header needs no AVX2 flag; call these functions only where
// backend::cpu_has_avx2() is true (dispatch.h), elsewhere they fault with an
// illegal instruction.
//
// Thread-safety: pure functions over their arguments and constant tables;
// concurrent calls on disjoint outputs are safe.
//
// Constant-time as the IFMA sign.h: secrets decide no branch, address or
// table index (the fixed-base multiplication blends whole comb rows;
// scalar_reduce and scalar_mul_add are constant-time); secret intermediates
// are wiped, and each call ends with scrub_after_secret_kernels (scrub.h),
// which clears the stack below it and ymm0-15, where the 4-lane SHA-512's
// schedule and the kernels' spills sit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/arith/expanded_key.h"
#include "crypto/ed25519/engine.h"

namespace torvel::ed25519::backend::avx2 {

// keys[i] from seeds[i] for every i (derive_keys_in_groups of
// lane_signing.h): h = SHA-512(seed), scalar = pruned low half of h, prefix
// = high half, point = [scalar]B fully reduced, encoding = its encoding.
// In: seeds.size() == keys.size(), any size (0 does nothing); seeds and keys
// do not overlap. Out: keys fully written; nothing else.
//
// Cost per group of 4: one 4-lane SHA-512 compression, one mul_base_x4
// (about 470 field multiplications of 4 lanes), 2 multiplications and two
// 4-lane to_bytes; per call one shared inversion.
void derive_in_4_lanes(std::span<const Seed> seeds, std::span<arith::ExpandedKey> keys);

// signatures[i] = the Ed25519 signature by keys[i] of messages[i], for
// every i (sign_in_groups of lane_signing.h). In: keys[i] as derive_in_4_lanes
// writes them; messages of any lengths (0 included); all three the same size, any size.
// signatures does not overlap the keys or messages. Out:
// signatures fully written; nothing else.
//
// Cost per group of 4: two 4-lane SHA-512 passes (prefix || M and R || A ||
// M), one mul_base_x4, 2 multiplications and two 4-lane to_bytes, eight
// scalar_reduce and four scalar_mul_add (portable, one lane each); per call one
// shared inversion.
void sign_in_4_lanes(std::span<const arith::ExpandedKey> keys, std::span<const std::span<const std::uint8_t>> messages,
                     std::span<Signature> signatures);

}  // namespace torvel::ed25519::backend::avx2
