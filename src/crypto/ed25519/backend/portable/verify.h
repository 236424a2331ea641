// Verification on the portable backend: the whole cofactorless algorithm in
// 64-bit C++ on the radix-2^51 field (arith/field.h, arith/point.h and this
// directory's scalar_mult.h). The vector backends' verify.h files are its
// 8-lane (IFMA) and 4-lane (AVX2) twins.
//
// Thread-safety: pure functions over their arguments; concurrent calls are
// safe.
// Invariants: works on public data only and is variable-time; R is decoded
// strictly (its one canonical encoding only) and nothing is multiplied by the
// cofactor.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/arith/verify_request.h"

namespace torvel::ed25519::backend::portable {

// True iff S < L and encode([S]B - [k]A) == R in all 32 bytes, where
// k = SHA-512(R || key_encoding || message) mod L and (R, S) = signature.
// key_point must be the point key_encoding decodes to. False as well when
// SHA-512 fails. Method: the half-size check [v S mod L]B - [u]A - [v]R = O
// of common/scalar_split.h, on a doubling chain about 128 long. Cost: one
// SHA-512, one decoding of R (a square root), one split of k, one
// multiplication mod L and one quad_mul_vartime.
bool verify(std::span<const std::uint8_t, 32> key_encoding, const arith::AffinePoint& key_point,
            std::span<const std::uint8_t> message, std::span<const std::uint8_t, 64> signature);

// results[i] = verify(...) of requests[i], one request at a time.
// results.size() must equal requests.size().
void verify_each(std::span<const arith::VerifyRequest> requests, std::span<bool> results);

}  // namespace torvel::ed25519::backend::portable
