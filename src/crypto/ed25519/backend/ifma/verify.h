// Verification on the 8-lane AVX-512 IFMA backend: the glue between the
// requests and the vector kernels (sha512_lanes.h, scalar_mult.h); the portable
// backend's verify.h is its one-at-a-time twin. Only call it when the
// dispatch reports AVX-512 IFMA support. The header needs no AVX-512 flags.
//
// Thread-safety: pure function over its arguments.
#pragma once

#include <span>

#include "crypto/ed25519/backend/arith/verify_request.h"

namespace torvel::ed25519::backend::ifma {

// results[i] = the cofactorless verdict for requests[i]. Signatures whose S
// is not below L are rejected up front, so the vector groups are filled with
// the remaining ones only; a final group of fewer than 8 runs with the unused
// lanes masked. Up to 8 groups go to the kernel together and share one
// field inversion. Cost per full group: one 8-lane SHA-512, eight
// reductions mod L, one 8-lane double-scalar multiplication and encoding.
void verify_in_8_lanes(std::span<const arith::VerifyRequest> requests, std::span<bool> results);

}  // namespace torvel::ed25519::backend::ifma
