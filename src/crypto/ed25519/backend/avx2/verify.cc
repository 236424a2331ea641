#include "crypto/ed25519/backend/avx2/verify.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "crypto/ed25519/backend/avx2/scalar_mult.h"
#include "crypto/ed25519/backend/avx2/sha512x4.h"
#include "crypto/ed25519/backend/shared/lane_batches.h"
#include "crypto/ed25519/backend/shared/scalar.h"

namespace torvel::ed25519::backend::avx2 {

namespace {

constexpr std::size_t MAX_REQUESTS_PER_CALL = LANES * MAX_GROUPS_PER_CALL;

// Hashes the (at most LANES) requests at `indices`, all with S < L, and
// fills one kernel group with them; k_bytes receives the reduced k of each.
void prepare_group(std::span<const VerifyRequest> requests, std::span<const std::size_t> indices,
                   std::uint8_t (&k_bytes)[LANES][32], VerificationGroup& group) {
  Sha512x4Input hash_inputs[LANES];
  for (std::size_t lane = 0; lane < indices.size(); ++lane) {
    const VerifyRequest& request = requests[indices[lane]];
    hash_inputs[lane] = Sha512x4Input{{std::span(request.signature, 32),
                                       std::span(request.key_encoding, 32), request.message}};
  }
  std::uint8_t digests[LANES][64];
  sha512_x4(hash_inputs, indices.size(), digests);

  group = VerificationGroup{};
  for (std::size_t lane = 0; lane < indices.size(); ++lane) {
    scalar_reduce(digests[lane], k_bytes[lane]);
    const VerifyRequest& request = requests[indices[lane]];
    group.key_points[lane] = request.key_point;
    group.r[lane] = request.signature;
    group.s[lane] = request.signature + 32;
    group.k[lane] = k_bytes[lane];
    group.lane_mask |= static_cast<std::uint8_t>(1u << lane);
  }
}

// Verifies the requests at `indices` (at most MAX_REQUESTS_PER_CALL, all
// with S < L) in groups of LANES, the last one possibly partial, in one
// kernel call.
void verify_groups(std::span<const VerifyRequest> requests, std::span<const std::size_t> indices,
                   std::span<bool> results) {
  const std::size_t group_count = (indices.size() + LANES - 1) / LANES;
  VerificationGroup groups[MAX_GROUPS_PER_CALL];
  std::uint8_t k_bytes[MAX_GROUPS_PER_CALL][LANES][32];
  for (std::size_t g = 0; g < group_count; ++g) {
    const std::size_t first = g * LANES;
    prepare_group(requests, indices.subspan(first, std::min(LANES, indices.size() - first)), k_bytes[g],
                  groups[g]);
  }
  std::uint8_t verdicts[MAX_GROUPS_PER_CALL];
  check_verification_equations_x4(std::span(groups, group_count), std::span(verdicts, group_count));
  for (std::size_t i = 0; i < indices.size(); ++i) {
    results[indices[i]] = ((verdicts[i / LANES] >> (i % LANES)) & 1u) != 0;
  }
}

}  // namespace

void verify_batch(std::span<const VerifyRequest> requests, std::span<bool> results) {
  verify_canonical_in_calls<MAX_REQUESTS_PER_CALL>(
      requests, results,
      [requests](std::span<const std::size_t> indices, std::span<bool> out) { verify_groups(requests, indices, out); });
}

}  // namespace torvel::ed25519::backend::avx2
