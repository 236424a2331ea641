#include "crypto/ed25519/batch.h"

#include <algorithm>
#include <cassert>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/common/sha512.h"

namespace torvel::ed25519 {

void verify_batch(std::span<const VerifyRequest> requests, std::span<bool> results) {
  verify_batch(selected_backend(), requests, results);
}

void verify_batch(Backend backend, std::span<const VerifyRequest> requests, std::span<bool> results) {
  backend::operations(backend).verify(requests, results);
}

void verify_batch_portable(std::span<const VerifyRequest> requests, std::span<bool> results) {
  verify_batch(Backend::portable, requests, results);
}

namespace {

Backend backend_for(SigningBackend backend) { return backend.value_or(selected_backend()); }

}  // namespace

SigningKeyBatch::~SigningKeyBatch() { wipe(); }

void SigningKeyBatch::wipe() {
  for (std::size_t i = 0; i < size_; ++i) backend::arith::wipe_secret(keys_[i]);
  size_ = 0;
}

std::optional<SignError> SigningKeyBatch::derive(std::span<const Seed> seeds, SigningBackend backend) {
  assert(seeds.size() <= MAX_KEYS);
  wipe();
  backend_ = backend;
  if (!backend::operations(backend_for(backend)).derive(seeds, std::span(keys_).first(seeds.size()))) {
    for (std::size_t i = 0; i < seeds.size(); ++i) backend::arith::wipe_secret(keys_[i]);
    return SignError{backend::sha512_take_error()};
  }
  size_ = seeds.size();
  return std::nullopt;
}

PublicKey SigningKeyBatch::public_key(std::size_t i) const {
  std::array<std::uint8_t, PUBLIC_KEY_BYTES> encoding;
  std::copy(std::begin(keys_[i].encoding), std::end(keys_[i].encoding), encoding.begin());
  return PublicKey(encoding, keys_[i].point);
}

std::optional<SignError> SigningKeyBatch::sign(std::span<const std::span<const std::uint8_t>> messages,
                                               std::span<Signature> signatures) const {
  assert(messages.size() == size_ && signatures.size() == size_);
  if (!backend::operations(backend_for(backend_)).sign(std::span(keys_).first(size_), messages, signatures)) {
    return SignError{backend::sha512_take_error()};
  }
  return std::nullopt;
}

}  // namespace torvel::ed25519
