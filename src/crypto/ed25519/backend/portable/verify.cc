#include "crypto/ed25519/backend/portable/verify.h"

#include <cstddef>
#include <optional>

#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/common/scalar_split.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "crypto/ed25519/backend/common/sha512.h"

namespace torvel::ed25519::backend::portable {

using namespace arith;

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
  const std::optional<AffinePoint> r_point = decode_strict(r);
  if (!r_point) return false;

  // [v]([S]B - [k]A - R) = [w]B - [u]A - [v]R with u = v k (mod 8L), v odd
  // and w = v S mod L in two 128-bit halves (scalar_split.h); the identity
  // exactly when [S]B - [k]A = R.
  const HalfSizeScalars scalars = half_size_scalars(k, s);
  const SplitScalar& split = scalars.split;
  const AffinePoint a_term = split.u_negative ? key_point : negate(key_point);
  const ProjectivePoint sum =
      quad_mul_vartime(scalars.w_low, scalars.w_high, a_term, split.u_magnitude, negate(*r_point), split.v);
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
