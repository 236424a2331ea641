// Verification on the 4-lane AVX2 backend: the glue between the requests and
// the vector kernels (sha512_lanes.h, scalar_mult.h); the portable backend's
// verify.h is its one-at-a-time twin and the IFMA one its 8-lane twin. Only
// call it when the dispatch reports AVX2 support. The header needs no AVX2
// flag.
//
// Thread-safety: pure function over its arguments.
#pragma once

#include <span>

#include "crypto/ed25519/backend/arith/verify_request.h"

namespace torvel::ed25519::backend::avx2 {

// results[i] = the cofactorless verdict for requests[i], the portable
// backend's verdict. Signatures whose S is not below L are rejected up
// front, so the vector groups are filled with the remaining ones only; a
// final group of fewer than 4 runs with the unused lanes masked. Cost per
// full group: one 4-lane SHA-512, four reductions mod L (the shared portable
// scalar_reduce) and the kernel's check of the four equations
// (scalar_mult.h).
void verify_in_4_lanes(std::span<const arith::VerifyRequest> requests, std::span<bool> results);

}  // namespace torvel::ed25519::backend::avx2
