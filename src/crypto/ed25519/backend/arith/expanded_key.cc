#include "crypto/ed25519/backend/arith/expanded_key.h"

#include <openssl/crypto.h>

namespace torvel::ed25519::backend::arith {

void set_point(ExpandedKey& key, std::span<const std::uint8_t, 32> x, std::span<const std::uint8_t, 32> y) {
  key.point.x = from_bytes(x);
  key.point.y = from_bytes(y);
}

void wipe_secret(ExpandedKey& key) {
  OPENSSL_cleanse(key.scalar, sizeof(key.scalar));
  OPENSSL_cleanse(key.prefix, sizeof(key.prefix));
}

}  // namespace torvel::ed25519::backend::arith
