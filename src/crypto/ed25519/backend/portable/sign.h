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
// are wiped before returning: named buffers with OPENSSL_cleanse, and what
// the secret work leaves in dead stack (the table entries mul_base selects
// by the digits, its accumulators, spill slots, SHA-512's state) by zeroing
// the SCRUB_BYTES below derive_key's and sign's frames once that work has
// returned. The only branch taken on a result is on whether OpenSSL's
// SHA-512 failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/arith/expanded_key.h"
#include "crypto/ed25519/engine.h"

namespace torvel::ed25519::backend::portable {

// Bytes of stack below derive_key's and sign's own frames that each zeroes
// before returning. Measured as test_secret_stack_residue does (painting
// the stack and reading back how deep the calls wrote, with the scrub left
// out), the secret work (OpenSSL's SHA-512, mul_base, the inversion, the
// scalar arithmetic) reaches about 3.5 KB below either frame built with
// GCC 12 at -O3 and under 5 KB at -O0; 8 KB leaves room for other
// compilers and flags.
inline constexpr std::size_t SCRUB_BYTES = 8192;

// h = SHA-512(seed); key.scalar = pruned low half of h, key.prefix = high
// half, key.point = [scalar]B (fully reduced), key.encoding its encoding.
// False only if SHA-512 fails (sha512_take_error() then describes it); key's
// secret half is then wiped. Cost: one SHA-512 of 32 bytes, one fixed-base
// multiplication, one inversion and the stack scrub (SCRUB_BYTES of stores).
[[nodiscard]] bool derive_key(std::span<const std::uint8_t, 32> seed, arith::ExpandedKey& key);

// signature = R || S with r = SHA-512(prefix || M) mod L, R = [r]B,
// k = SHA-512(R || A || M) mod L, S = (r + k s) mod L. False only if SHA-512
// fails. Cost: two SHA-512s, one fixed-base multiplication, one inversion,
// two reductions mod L, one multiply-add mod L and the stack scrub.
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
