// The inputs of one group of a vector backend's verification kernel, for
// either lane count: the kernels (avx2/ and ifma/ scalar_mult.h) take them,
// the shared group logic (lane_batches.h) fills them.
//
// Free of intrinsics, so any translation unit may include it.
// Thread-safety: a plain value of pointers; the pointed-to data must stay
// unchanged and alive for the duration of the kernel call that reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/ed25519/backend/arith/point.h"

namespace torvel::ed25519::backend {

// For each lane i with bit i of lane_mask set: key_points[i] is A, s[i] and
// k[i] are 32-byte little-endian scalars already below L (S checked
// canonical, k reduced) and r[i] the R to compare against. Lanes without
// their mask bit are ignored (pointers may be null).
template <std::size_t Lanes>
struct LaneVerificationGroup {
  const arith::AffinePoint* key_points[Lanes];
  const std::uint8_t* s[Lanes];
  const std::uint8_t* k[Lanes];
  const std::uint8_t* r[Lanes];
  std::uint8_t lane_mask;
};

}  // namespace torvel::ed25519::backend
