// The engine's batch operations, on the backend the dispatch chose
// (selected_backend() in engine.h: the 8-lane AVX-512 IFMA code, else the
// 4-lane AVX2 code, else the portable code) or on one the caller names:
// verification of many signatures in one call, and key derivation and
// signing for many seeds at once. Every verdict is exactly PublicKey::verify's
// for the same key, message and signature; every key and signature exactly
// SigningKey's for the same seed and message.
//
// Thread-safety: concurrent verify_batch calls on different result spans are
// safe; the requests are only read. A SigningKeyBatch is used by one thread
// at a time; const calls on one may run concurrently.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/ed25519/backend/arith/expanded_key.h"
#include "crypto/ed25519/backend/arith/verify_request.h"
#include "crypto/ed25519/ed25519.h"
#include "crypto/ed25519/engine.h"

namespace torvel::ed25519 {

// One signature to check; the key, message and signature it borrows must
// outlive the call that reads it.
using VerifyRequest = backend::arith::VerifyRequest;

// The request for `signature` over `message` by `key`.
inline VerifyRequest verify_request(const PublicKey& key, std::span<const std::uint8_t> message,
                                    const Signature& signature) {
  return VerifyRequest{key.encoding().data(), &key.point(), message, signature.data()};
}

// A function that fills results[i] with the verdict for requests[i].
using BatchVerifier = void (*)(std::span<const VerifyRequest> requests, std::span<bool> results);

// results[i] = the verdict for requests[i], for every i, on the selected
// backend. results.size() must equal requests.size().
void verify_batch(std::span<const VerifyRequest> requests, std::span<bool> results);

// As verify_batch, on `backend`, which must be supported here.
void verify_batch(Backend backend, std::span<const VerifyRequest> requests, std::span<bool> results);

// As verify_batch, on the portable backend whatever the CPU: a reference
// verifier for tests of code that takes a BatchVerifier.
void verify_batch_portable(std::span<const VerifyRequest> requests, std::span<bool> results);

// Which backend a batch key derivation and signing runs on: the dispatch's
// choice when empty, else the named one, which must be supported here (for
// tests that need the portable path through OpenSSL's SHA-512, and for
// benchmarks of one backend).
using SigningBackend = std::optional<Backend>;

// Up to MAX_KEYS key pairs derived together, and signing with them. Their
// secret halves (scalars and nonce prefixes) live only inside the object and
// are wiped when it is destroyed or derived anew.
class SigningKeyBatch {
 public:
  static constexpr std::size_t MAX_KEYS = BATCH_WIDTH;

  SigningKeyBatch() = default;
  SigningKeyBatch(const SigningKeyBatch&) = delete;
  SigningKeyBatch& operator=(const SigningKeyBatch&) = delete;
  ~SigningKeyBatch();

  // Replaces the keys with one pair per seed (RFC 8032 section 5.1.5);
  // seeds.size() <= MAX_KEYS. On the hash facility's error the batch is left
  // empty and the error returned. Constant-time in the seeds.
  std::optional<SignError> derive(std::span<const Seed> seeds,
                                  SigningBackend backend = std::nullopt);

  std::size_t size() const { return size_; }
  // Key i's public key; its point comes from the multiplication, not from
  // decoding. i < size().
  PublicKey public_key(std::size_t i) const;

  // signatures[i] = key i's signature over messages[i] (RFC 8032 section
  // 5.1.6), on the backend the keys were derived on; both sizes must equal
  // size(). Returns the hash facility's error, if any (signatures are then
  // unspecified). Constant-time in the keys' secrets and the nonces.
  std::optional<SignError> sign(std::span<const std::span<const std::uint8_t>> messages,
                                std::span<Signature> signatures) const;

 private:
  void wipe();

  std::size_t size_ = 0;
  SigningBackend backend_;
  backend::arith::ExpandedKey keys_[MAX_KEYS];
};

}  // namespace torvel::ed25519
