#include "crypto/ed25519/ed25519.h"

#include <algorithm>

#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/portable/sign.h"
#include "crypto/ed25519/backend/portable/verify.h"
#include "crypto/ed25519/backend/common/sha512.h"

namespace torvel::ed25519 {

using namespace backend;
using namespace backend::arith;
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
  SigningKey key;
  if (!portable::derive_key(secret, key.key_)) return SignError{sha512_take_error()};
  std::array<std::uint8_t, PUBLIC_KEY_BYTES> encoding;
  std::copy(std::begin(key.key_.encoding), std::end(key.key_.encoding), encoding.begin());
  key.public_key_ = PublicKey(encoding, key.key_.point);
  return key;
}

SigningKey::SigningKey(SigningKey&& other) noexcept : key_(other.key_), public_key_(other.public_key_) {
  wipe_secret(other.key_);
}

SigningKey::~SigningKey() { wipe_secret(key_); }

std::variant<Signature, SignError> SigningKey::sign(std::span<const std::uint8_t> message) const {
  Signature signature;
  if (!portable::sign(key_, message, signature)) return SignError{sha512_take_error()};
  return signature;
}

}  // namespace torvel::ed25519
