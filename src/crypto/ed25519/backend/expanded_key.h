// A derived Ed25519 key pair as the batch signing backends keep it: the
// secret half (pruned scalar and nonce prefix, RFC 8032 section 5.1.5) next
// to the public half (the encoding of A = [s]B and A itself).
//
// Thread-safety: a plain value.
// Invariants: `point` is A with fully reduced coordinates (limbs < 2^51,
// value < p), as PublicKey keeps it, and `encoding` is its encoding; both come
// from the multiplication, never from decoding. scalar and prefix are secret:
// the type does not wipe itself, so whoever holds one wipes those two arrays
// (OPENSSL_cleanse) when done with it.
#pragma once

#include <cstdint>

#include "crypto/ed25519/point.h"

namespace torvel::ed25519::backend {

struct ExpandedKey {
  std::uint8_t scalar[32];    // pruned secret scalar s (secret)
  std::uint8_t prefix[32];    // nonce prefix, high half of SHA-512(seed) (secret)
  std::uint8_t encoding[32];  // public key encoding of A = [s]B
  AffinePoint point;          // A itself, fully reduced, from the multiplication
};

}  // namespace torvel::ed25519::backend
