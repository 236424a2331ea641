// Batch verification on eight lanes: the shared group logic
// (lane_batches.h) over the 8-lane SHA-512, reduction mod L and kernel.
#include "crypto/ed25519/backend/ifma/verify.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/ifma/scalar.h"
#include "crypto/ed25519/backend/ifma/scalar_mult.h"
#include "crypto/ed25519/backend/ifma/sha512_lanes.h"
#include "crypto/ed25519/backend/lanes/lane_batches.h"

namespace torvel::ed25519::backend::ifma {
namespace {

struct EightLanes {
  static constexpr std::size_t LANES = ifma::LANES;
  static constexpr std::size_t MAX_GROUPS_PER_CALL = ifma::MAX_GROUPS_PER_CALL;
  using Group = VerificationGroup;
  using HashInput = Sha512LaneInput;

  static void hash(const HashInput* inputs, std::size_t count, std::uint8_t (*digests)[64]) {
    sha512_lanes(inputs, count, digests);
  }
  static void reduce(const std::uint8_t (&digests)[LANES][64], std::uint8_t (&out)[LANES][32]) {
    scalar_reduce_x8(digests, out);
  }
  static void check(std::span<const Group> groups, std::span<std::uint8_t> verdicts) {
    check_verification_equations_x8(groups, verdicts);
  }
};

}  // namespace

void verify_in_8_lanes(std::span<const arith::VerifyRequest> requests, std::span<bool> results) {
  verify_in_groups<EightLanes>(requests, results);
}

}  // namespace torvel::ed25519::backend::ifma
