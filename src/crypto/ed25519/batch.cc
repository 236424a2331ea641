#include "crypto/ed25519/batch.h"

#include "crypto/ed25519/backend/dispatch.h"

namespace torvel::ed25519 {

void verify_batch(std::span<const VerifyRequest> requests, std::span<bool> results) {
  backend::verify_batch(backend::selected_backend(), requests, results);
}

void verify_batch_portable(std::span<const VerifyRequest> requests, std::span<bool> results) {
  backend::verify_batch(backend::Kind::portable, requests, results);
}

}  // namespace torvel::ed25519
