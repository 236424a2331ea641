#include "crypto/ed25519/backend/expanded_key.h"

#include <openssl/crypto.h>

namespace torvel::ed25519::backend {

void wipe_secret(ExpandedKey& key) {
  OPENSSL_cleanse(key.scalar, sizeof(key.scalar));
  OPENSSL_cleanse(key.prefix, sizeof(key.prefix));
}

}  // namespace torvel::ed25519::backend
