// The engine's batch operations: verification of many signatures in one call
// on the backend the dispatch chose (the 8-lane AVX-512 IFMA code where the
// CPU has it, else the portable code). Every verdict is exactly
// PublicKey::verify's for the same key, message and signature.
//
// Thread-safety: concurrent calls on different result spans are safe; the
// requests are only read.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/verify_request.h"
#include "crypto/ed25519/ed25519.h"

namespace torvel::ed25519 {

// One signature to check; the key, message and signature it borrows must
// outlive the call that reads it.
using VerifyRequest = backend::VerifyRequest;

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

// As verify_batch, on the portable backend whatever the CPU: a reference
// verifier for tests of code that takes a BatchVerifier.
void verify_batch_portable(std::span<const VerifyRequest> requests, std::span<bool> results);

}  // namespace torvel::ed25519
