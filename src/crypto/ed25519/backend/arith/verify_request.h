// One signature to verify, as every backend's batch entry takes it: the
// key's encoding and decoded point, the message and the 64-byte signature,
// all borrowed. Shared by all backends; the public face builds requests from
// a PublicKey (batch.h).
//
// Thread-safety: a plain value of pointers; the pointed-to data must stay
// unchanged and alive for the duration of the call that reads it.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/arith/point.h"

namespace torvel::ed25519::backend::arith {

struct VerifyRequest {
  const std::uint8_t* key_encoding;       // 32 bytes, as hashed into k
  const AffinePoint* key_point;  // what key_encoding decodes to
  std::span<const std::uint8_t> message;
  const std::uint8_t* signature;  // 64 bytes: R, then S little-endian
};

}  // namespace torvel::ed25519::backend::arith
