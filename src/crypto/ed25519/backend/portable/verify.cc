#include "crypto/ed25519/backend/portable/verify.h"

#include <cstddef>
#include <cstring>
#include <optional>

#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/common/scalar_split.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "crypto/ed25519/backend/common/sha512.h"

namespace torvel::ed25519::backend::portable {

using namespace arith;

namespace {

// The point R encodes, if R is the one encoding of a point: y below p, the
// ratio a square, and no sign bit on x = 0; nullopt otherwise.
std::optional<AffinePoint> decode_strictly(std::span<const std::uint8_t, 32> r) {
  std::uint8_t y_bytes[32], round_trip[32];
  std::memcpy(y_bytes, r.data(), 32);
  y_bytes[31] &= 0x7f;
  to_bytes(from_bytes(y_bytes), round_trip);
  if (std::memcmp(round_trip, y_bytes, 32) != 0) return std::nullopt;  // y >= p
  std::optional<AffinePoint> point = decode(r);
  if (point && (r[31] >> 7) != 0 && is_zero(point->x) != 0) return std::nullopt;
  return point;
}

}  // namespace

bool verify(std::span<const std::uint8_t, 32> key_encoding, const AffinePoint& key_point,
            std::span<const std::uint8_t> message, std::span<const std::uint8_t, 64> signature) {
  const std::span<const std::uint8_t, 32> r = signature.first<32>();
  const std::span<const std::uint8_t, 32> s = signature.last<32>();
  if (!scalar_is_canonical(s)) return false;

  std::uint8_t digest[SHA512_BYTES];
  if (!sha512({r, key_encoding, message}, digest)) {
    sha512_take_error();  // leave no stale entry in this thread's queue
    return false;
  }
  std::uint8_t k[32];
  scalar_reduce(digest, k);

  // R decoded strictly: exactly the encodings some point encodes to, so
  // comparing points below is comparing encodings.
  const std::optional<AffinePoint> r_point = decode_strictly(r);
  if (!r_point) return false;

  // [v]([S]B - [k]A - R) = [w]B - [u]A - [v]R with u = v k (mod 8L), v odd
  // (scalar_split.h) and w = v S mod L, w in two 128-bit halves; the
  // identity exactly when [S]B - [k]A = R.
  const SplitScalar split = split_for_verification(k);
  std::uint8_t w[32], w_low[32] = {}, w_high[32] = {};
  const std::uint8_t zero[32] = {};
  scalar_mul_add(split.v, s, zero, w);
  std::memcpy(w_low, w, 16);
  std::memcpy(w_high, w + 16, 16);
  const AffinePoint a_term = split.u_negative ? key_point : negate(key_point);
  const ProjectivePoint sum =
      quad_mul_vartime(w_low, w_high, a_term, split.u_magnitude, negate(*r_point), split.v);
  // The identity, and only it, has X = 0 and Y = Z.
  return is_zero(sum.X) != 0 && equal(sum.Y, sum.Z);
}

void verify_each(std::span<const arith::VerifyRequest> requests, std::span<bool> results) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const arith::VerifyRequest& request = requests[i];
    results[i] = verify(std::span<const std::uint8_t, 32>(request.key_encoding, 32), *request.key_point,
                        request.message, std::span<const std::uint8_t, 64>(request.signature, 64));
  }
}

}  // namespace torvel::ed25519::backend::portable
