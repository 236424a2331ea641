#include "crypto/ed25519/backend/portable/verify.h"

#include <algorithm>
#include <cstddef>

#include "crypto/ed25519/backend/common/scalar.h"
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

  // [S]B + [k](-A) = [S]B - [k]A.
  const ProjectivePoint r_check = double_mul_base_vartime(s, negate(key_point), k);
  std::uint8_t r_check_bytes[32];
  encode(r_check, r_check_bytes);
  return std::equal(r.begin(), r.end(), r_check_bytes);
}

void verify_each(std::span<const arith::VerifyRequest> requests, std::span<bool> results) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const arith::VerifyRequest& request = requests[i];
    results[i] = verify(std::span<const std::uint8_t, 32>(request.key_encoding, 32), *request.key_point,
                        request.message, std::span<const std::uint8_t, 64>(request.signature, 64));
  }
}

}  // namespace torvel::ed25519::backend::portable
