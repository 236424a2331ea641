#include "crypto/ed25519/backend/portable/sign.h"

#include <openssl/crypto.h>

#include <array>

#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/common/sha512.h"
#include "crypto/ed25519/backend/common/stack_scrub.h"

namespace torvel::ed25519::backend::portable {

using namespace arith;
namespace {

// The secret work of derive_key and sign, kept out of line so that their
// frames, and the frames of mul_base, SHA-512 and the scalar arithmetic
// below them, lie where scrub_stack reaches once they return.
[[gnu::noinline]] bool derive_key_unscrubbed(std::span<const std::uint8_t, 32> seed, ExpandedKey& key) {
  std::array<std::uint8_t, SHA512_BYTES> h;
  if (!sha512_secret({seed}, h)) {
    wipe_secret(key);
    return false;
  }
  std::copy(h.begin(), h.begin() + 32, key.scalar);
  std::copy(h.begin() + 32, h.end(), key.prefix);
  OPENSSL_cleanse(h.data(), h.size());
  // Pruning: clear the cofactor bits and bit 255, set bit 254.
  key.scalar[0] &= 248;
  key.scalar[31] &= 127;
  key.scalar[31] |= 64;

  key.point = to_affine(mul_base(std::span<const std::uint8_t, 32>(key.scalar, 32)));
  encode(key.point, std::span<std::uint8_t, 32>(key.encoding, 32));
  return true;
}

[[gnu::noinline]] bool sign_unscrubbed(const ExpandedKey& key, std::span<const std::uint8_t> message,
                                       std::span<std::uint8_t, 64> signature) {
  // r = SHA-512(prefix || M) mod L; both the digest and r are secret.
  std::array<std::uint8_t, SHA512_BYTES> nonce_digest;
  if (!sha512_secret({std::span<const std::uint8_t>(key.prefix), message}, nonce_digest)) return false;
  std::array<std::uint8_t, 32> r;
  scalar_reduce(nonce_digest, r);
  OPENSSL_cleanse(nonce_digest.data(), nonce_digest.size());

  const std::span<std::uint8_t, 32> r_bytes = signature.first<32>();
  const std::span<std::uint8_t, 32> s_bytes = signature.last<32>();
  encode(to_projective(mul_base(r)), r_bytes);

  std::array<std::uint8_t, SHA512_BYTES> challenge_digest;
  if (!sha512({r_bytes, std::span<const std::uint8_t>(key.encoding), message}, challenge_digest)) {
    OPENSSL_cleanse(r.data(), r.size());
    return false;
  }
  std::array<std::uint8_t, 32> k;
  scalar_reduce(challenge_digest, k);
  scalar_mul_add(k, std::span<const std::uint8_t, 32>(key.scalar, 32), r, s_bytes);  // S = (r + k s) mod L
  OPENSSL_cleanse(r.data(), r.size());
  return true;
}

}  // namespace

bool derive_key(std::span<const std::uint8_t, 32> seed, ExpandedKey& key) {
  const bool ok = derive_key_unscrubbed(seed, key);
  scrub_stack<SCRUB_BYTES>();
  return ok;
}

bool sign(const ExpandedKey& key, std::span<const std::uint8_t> message, std::span<std::uint8_t, 64> signature) {
  const bool ok = sign_unscrubbed(key, message, signature);
  scrub_stack<SCRUB_BYTES>();
  return ok;
}

bool derive_each(std::span<const Seed> seeds, std::span<ExpandedKey> keys) {
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    if (!derive_key(seeds[i], keys[i])) return false;
  }
  return true;
}

bool sign_each(std::span<const ExpandedKey> keys, std::span<const std::span<const std::uint8_t>> messages,
               std::span<Signature> signatures) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!sign(keys[i], messages[i], signatures[i])) return false;
  }
  return true;
}

}  // namespace torvel::ed25519::backend::portable
