// The parts of batch verification that do not depend on the lane count,
// for the vector backends (ifma/verify, avx2/verify and their kernels):
// splitting a batch into kernel calls and comparing the encodings a kernel
// computed with the signatures' R.
//
// A layer shared by the vector backends; public data only (verification may
// be variable-time).
//
// Thread-safety: pure functions over their arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/shared/scalar.h"
#include "crypto/ed25519/backend/verify_request.h"

namespace torvel::ed25519::backend {

// results[i] = false for every request whose S is not below L; the others go
// to verify_call(indices, results) in request order, at most MaxPerCall
// indices per call, and verify_call sets their results.
template <std::size_t MaxPerCall, class VerifyCall>
void verify_canonical_in_calls(std::span<const VerifyRequest> requests, std::span<bool> results,
                               VerifyCall&& verify_call) {
  std::array<std::size_t, MaxPerCall> pending;
  std::size_t filled = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!scalar_is_canonical(std::span<const std::uint8_t, 32>(requests[i].signature + 32, 32))) {
      results[i] = false;
      continue;
    }
    pending[filled++] = i;
    if (filled == pending.size()) {
      verify_call(std::span<const std::size_t>(pending), results);
      filled = 0;
    }
  }
  if (filled != 0) verify_call(std::span<const std::size_t>(pending).first(filled), results);
}

// Bit l set iff lane l is in lane_mask and the encoding of (x_bytes[l],
// y_bytes[l]) (y with the parity of x in bit 255) equals r[l] in all 32
// bytes. In: x and y canonical little-endian, one lane each.
template <std::size_t Lanes>
std::uint8_t encodings_equal(const std::uint8_t (&x_bytes)[Lanes][32], const std::uint8_t (&y_bytes)[Lanes][32],
                             std::uint8_t lane_mask, const std::uint8_t* const (&r)[Lanes]) {
  static_assert(Lanes <= 8);
  std::uint8_t equal_lanes = 0;
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    if (((lane_mask >> lane) & 1) == 0) continue;
    bool equal = (y_bytes[lane][31] | ((x_bytes[lane][0] & 1) << 7)) == r[lane][31];
    for (int b = 0; b < 31; ++b) equal &= y_bytes[lane][b] == r[lane][b];
    equal_lanes |= static_cast<std::uint8_t>(equal ? 1u << lane : 0u);
  }
  return equal_lanes;
}

}  // namespace torvel::ed25519::backend
