// Batch verification on four lanes: the shared group logic
// (lane_batches.h) over the 4-lane SHA-512 and kernel, with the shared
// reduction mod L lane by lane.
#include "crypto/ed25519/backend/avx2/verify.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/avx2/scalar_mult.h"
#include "crypto/ed25519/backend/avx2/sha512_lanes.h"
#include "crypto/ed25519/backend/lanes/lane_batches.h"
#include "crypto/ed25519/backend/common/scalar.h"

namespace torvel::ed25519::backend::avx2 {
namespace {

struct FourLanes {
  static constexpr std::size_t LANES = avx2::LANES;
  static constexpr std::size_t MAX_GROUPS_PER_CALL = avx2::MAX_GROUPS_PER_CALL;
  using Group = VerificationGroup;
  using HashInput = Sha512LaneInput;

  static void hash(const HashInput* inputs, std::size_t count, std::uint8_t (*digests)[64]) {
    sha512_lanes(inputs, count, digests);
  }
  static void reduce(const std::uint8_t (&digests)[LANES][64], std::uint8_t (&out)[LANES][32]) {
    for (std::size_t lane = 0; lane < LANES; ++lane) scalar_reduce(digests[lane], out[lane]);
  }
  static void check(std::span<const Group> groups, std::span<std::uint8_t> verdicts) {
    check_verification_equations_x4(groups, verdicts);
  }
};

}  // namespace

void verify_in_4_lanes(std::span<const arith::VerifyRequest> requests, std::span<bool> results) {
  verify_in_groups<FourLanes>(requests, results);
}

}  // namespace torvel::ed25519::backend::avx2
