// Ed25519 signatures (RFC 8032, pure Ed25519 with SHA-512): key derivation,
// deterministic signing and the cofactorless verification the ledger relies on.
//
// The engine's public face with batch.h and engine.h; of its inside, only the
// arithmetic floor (backend/arith) shows here, as the value types a key
// holds.
//
// Thread-safety: every type here is a value; const operations on one object may
// run concurrently from any number of threads. The only state shared between
// calls is OpenSSL's SHA-512 algorithm object (immutable once fetched) and one
// digest context per thread.
//
// Invariants:
//  - A PublicKey's point is always the point its 32-byte encoding stands for
//    (for a decoded key: the point the possibly non-canonical bytes decode to;
//    the bytes themselves are kept exactly as given, because the challenge hash
//    uses them).
//  - A SigningKey keeps no copy of the seed it was derived from (the caller
//    wipes that); its secret scalar and nonce prefix are wiped with a wipe
//    the compiler cannot elide when the key is destroyed.
//  - Signing and key derivation run in time independent of secret data;
//    verification works on public data only and may be variable-time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "crypto/ed25519/backend/arith/expanded_key.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/engine.h"

namespace torvel::ed25519 {

// Why a signing operation failed: the hash facility's own description.
struct SignError {
  std::string description;
};

class PublicKey {
 public:
  // The decoded form, in the arithmetic floor's radix-2^51 coordinates, which
  // every backend reads.
  using Point = backend::arith::AffinePoint;

  // Decodes 32 bytes as RFC 8032 section 5.1.3 does, with the leniencies of
  // widely deployed verifiers: a y encoding at or above p is reduced, and
  // x = 0 with the sign bit set is taken as x = 0. Returns nullopt when y has
  // no matching x (not a curve point).
  static std::optional<PublicKey> from_bytes(std::span<const std::uint8_t, PUBLIC_KEY_BYTES> bytes);

  // The 32-byte encoding, exactly as derived or as given to from_bytes.
  const std::array<std::uint8_t, PUBLIC_KEY_BYTES>& encoding() const { return encoding_; }
  // The decoded point A.
  const Point& point() const { return point_; }

  // Cofactorless verification of `signature` over `message`:
  //  1. S (little-endian) must be below the group order L (full comparison);
  //  2. k = SHA-512(R || encoding() || message) mod L, R as stored;
  //  3. R' = [S]B - [k]A on the stored point (one variable-time
  //     double-scalar multiplication);
  //  4. success iff the encoding of R' equals R in all 32 bytes.
  // R is never decoded, nothing is multiplied by the cofactor, and small-order
  // keys and R values are not rejected. Any failure is just `false`.
  // Runs the portable backend: a single signature cannot fill the vector
  // backends' lanes, and their verdicts are the same; batch.h is the fast
  // path for many signatures.
  bool verify(std::span<const std::uint8_t> message, const Signature& signature) const;

 private:
  friend class SigningKey;
  friend class SigningKeyBatch;
  PublicKey(const std::array<std::uint8_t, PUBLIC_KEY_BYTES>& encoding, const Point& point)
      : encoding_(encoding), point_(point) {}

  std::array<std::uint8_t, PUBLIC_KEY_BYTES> encoding_;
  Point point_;
};

class SigningKey {
 public:
  // RFC 8032 section 5.1.5: h = SHA-512(secret); s = pruned low half of h;
  // A = [s]B (constant-time fixed-base multiplication); prefix = high half.
  // Returns the hash facility's error if SHA-512 itself fails. Runs the
  // portable backend, as sign does: one key cannot fill a vector backend's
  // lanes (SigningKeyBatch in batch.h derives and signs many at once).
  static std::variant<SigningKey, SignError> from_secret(
      std::span<const std::uint8_t, SECRET_KEY_BYTES> secret);

  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  SigningKey(SigningKey&& other) noexcept;
  SigningKey& operator=(SigningKey&&) = delete;
  ~SigningKey();

  const PublicKey& public_key() const { return public_key_; }

  // RFC 8032 section 5.1.6, deterministic: r = SHA-512(prefix || M) mod L,
  // R = [r]B, k = SHA-512(R || A || M) mod L, S = (r + k s) mod L.
  // Constant-time in the secret scalar and the nonce. Fails only if the hash
  // facility fails.
  std::variant<Signature, SignError> sign(std::span<const std::uint8_t> message) const;

 private:
  SigningKey() = default;

  backend::arith::ExpandedKey key_{};  // secret half wiped on destruction
  PublicKey public_key_{{}, PublicKey::Point{}};
};

}  // namespace torvel::ed25519
