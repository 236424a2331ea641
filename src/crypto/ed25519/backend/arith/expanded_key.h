// A derived Ed25519 key pair as every backend's key derivation writes it and
// its signing reads it: the secret half (the pruned scalar and the nonce
// prefix, RFC 8032 section 5.1.5) beside the public half. Shared by all
// backends.
//
// Thread-safety: a plain value.
// Invariants: `encoding` is the encoding of `point`, which is [scalar]B with
// fully reduced coordinates, computed by the multiplication and never
// decoded. The secret half must be wiped (wipe_secret) before the memory is
// released or reused.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/arith/point.h"

namespace torvel::ed25519::backend::arith {

struct ExpandedKey {
  std::uint8_t scalar[32];    // s: low half of SHA-512(seed), pruned (secret)
  std::uint8_t prefix[32];    // high half of SHA-512(seed) (secret)
  std::uint8_t encoding[32];  // A's 32-byte encoding
  AffinePoint point;  // A = [s]B
};

// Sets key.point from the canonical 32-byte little-endian encodings of its
// affine coordinates (as the vector backends' normalisation writes them);
// the encoding is the caller's to set.
void set_point(ExpandedKey& key, std::span<const std::uint8_t, 32> x, std::span<const std::uint8_t, 32> y);

// Overwrites the scalar and the prefix with zeros, with a wipe the compiler
// cannot remove.
void wipe_secret(ExpandedKey& key);

}  // namespace torvel::ed25519::backend::arith
