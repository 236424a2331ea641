#include "crypto/ed25519/ed25519.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "crypto/ed25519/backend/portable/verify.h"
#include "crypto/ed25519/backend/shared/scalar.h"
#include "crypto/ed25519/backend/shared/sha512.h"

namespace torvel::ed25519 {

using namespace backend;
using namespace backend::portable;

std::optional<PublicKey> PublicKey::from_bytes(
    std::span<const std::uint8_t, PUBLIC_KEY_BYTES> bytes) {
  const std::optional<AffinePoint> point = decode(bytes);
  if (!point) return std::nullopt;
  std::array<std::uint8_t, PUBLIC_KEY_BYTES> encoding;
  std::copy(bytes.begin(), bytes.end(), encoding.begin());
  return PublicKey(encoding, *point);
}

bool PublicKey::verify(std::span<const std::uint8_t> message, const Signature& signature) const {
  return portable::verify(encoding_, point_, message, signature);
}

std::variant<SigningKey, SignError> SigningKey::from_secret(
    std::span<const std::uint8_t, SECRET_KEY_BYTES> secret) {
  std::array<std::uint8_t, SHA512_BYTES> h;
  if (!sha512_secret({secret}, h)) return SignError{sha512_take_error()};

  SigningKey key;
  std::copy(h.begin(), h.begin() + 32, key.scalar_.begin());
  std::copy(h.begin() + 32, h.end(), key.prefix_.begin());
  OPENSSL_cleanse(h.data(), h.size());
  // Pruning: clear the cofactor bits and bit 255, set bit 254.
  key.scalar_[0] &= 248;
  key.scalar_[31] &= 127;
  key.scalar_[31] |= 64;

  const AffinePoint a = to_affine(mul_base(key.scalar_));
  std::array<std::uint8_t, PUBLIC_KEY_BYTES> encoding;
  encode(a, encoding);
  key.public_key_ = PublicKey(encoding, a);
  return key;
}

SigningKey::SigningKey(SigningKey&& other) noexcept
    : scalar_(other.scalar_),
      prefix_(other.prefix_),
      public_key_(other.public_key_) {
  OPENSSL_cleanse(other.scalar_.data(), other.scalar_.size());
  OPENSSL_cleanse(other.prefix_.data(), other.prefix_.size());
}

SigningKey::~SigningKey() {
  OPENSSL_cleanse(scalar_.data(), scalar_.size());
  OPENSSL_cleanse(prefix_.data(), prefix_.size());
}

std::variant<Signature, SignError> SigningKey::sign(std::span<const std::uint8_t> message) const {
  // r = SHA-512(prefix || M) mod L; both the digest and r are secret.
  std::array<std::uint8_t, SHA512_BYTES> nonce_digest;
  if (!sha512_secret({prefix_, message}, nonce_digest)) return SignError{sha512_take_error()};
  std::array<std::uint8_t, 32> r;
  scalar_reduce(nonce_digest, r);
  OPENSSL_cleanse(nonce_digest.data(), nonce_digest.size());

  Signature signature;
  const std::span<std::uint8_t, 32> r_bytes = std::span(signature).first<32>();
  const std::span<std::uint8_t, 32> s_bytes = std::span(signature).last<32>();
  encode(to_projective(mul_base(r)), r_bytes);

  std::array<std::uint8_t, SHA512_BYTES> challenge_digest;
  if (!sha512({r_bytes, public_key_.encoding(), message}, challenge_digest)) {
    OPENSSL_cleanse(r.data(), r.size());
    return SignError{sha512_take_error()};
  }
  std::array<std::uint8_t, 32> k;
  scalar_reduce(challenge_digest, k);
  scalar_mul_add(k, scalar_, r, s_bytes);  // S = (r + k s) mod L
  OPENSSL_cleanse(r.data(), r.size());
  return signature;
}

}  // namespace torvel::ed25519
