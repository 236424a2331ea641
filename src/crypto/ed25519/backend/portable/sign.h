// Key derivation and signing on the portable backend, one key at a time
// (RFC 8032 sections 5.1.5 and 5.1.6), with the batch entries the dispatch
// calls as loops over them. The vector backends' sign.h files are its 8-lane
// (IFMA) and 4-lane (AVX2) twins.
//
// Thread-safety: pure functions over their arguments; concurrent calls are
// safe.
// Constant-time: nothing here branches on or indexes memory by the seed,
// the scalar, the prefix or the nonce ([s]B and [r]B select table entries
// with masks; scalar arithmetic mod L is branch-free). Secret intermediates
// are wiped before returning; the only branch taken on a result is on
// whether OpenSSL's SHA-512 failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/arith/expanded_key.h"
#include "crypto/ed25519/engine.h"

namespace torvel::ed25519::backend::portable {

// h = SHA-512(seed); key.scalar = pruned low half of h, key.prefix = high
// half, key.point = [scalar]B (fully reduced), key.encoding its encoding.
// False only if SHA-512 fails (sha512_take_error() then describes it); key's
// secret half is then wiped. Cost: one SHA-512 of 32 bytes, one fixed-base
// multiplication, one inversion.
[[nodiscard]] bool derive_key(std::span<const std::uint8_t, 32> seed, arith::ExpandedKey& key);

// signature = R || S with r = SHA-512(prefix || M) mod L, R = [r]B,
// k = SHA-512(R || A || M) mod L, S = (r + k s) mod L. False only if SHA-512
// fails. Cost: two SHA-512s, one fixed-base multiplication, one inversion,
// two reductions mod L and one multiply-add mod L.
[[nodiscard]] bool sign(const arith::ExpandedKey& key, std::span<const std::uint8_t> message,
                        std::span<std::uint8_t, 64> signature);

// derive_key for seeds[i] into keys[i], one seed at a time, in order; false
// at the first failure (keys written before it keep their secrets for the
// caller to wipe). seeds.size() == keys.size().
[[nodiscard]] bool derive_each(std::span<const Seed> seeds, std::span<arith::ExpandedKey> keys);

// sign with keys[i] over messages[i] into signatures[i], one at a time, in
// order; false at the first failure. All three sizes are equal.
[[nodiscard]] bool sign_each(std::span<const arith::ExpandedKey> keys,
                             std::span<const std::span<const std::uint8_t>> messages,
                             std::span<Signature> signatures);

}  // namespace torvel::ed25519::backend::portable
