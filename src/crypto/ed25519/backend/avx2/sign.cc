// Batch key derivation and signing on four lanes: the shared group logic
// (lane_signing.h) over the 4-lane SHA-512, fixed-base multiplication and
// field, with the shared scalar arithmetic mod L lane by lane.
#include "crypto/ed25519/backend/avx2/sign.h"

#include "crypto/ed25519/backend/avx2/scalar_mult.h"
#include "crypto/ed25519/backend/avx2/scrub.h"
#include "crypto/ed25519/backend/avx2/sha512_lanes.h"
#include "crypto/ed25519/backend/lanes/lane_signing.h"
#include "crypto/ed25519/backend/common/scalar.h"

namespace torvel::ed25519::backend::avx2 {
namespace {

struct FourLanes {
  static constexpr std::size_t LANES = avx2::LANES;
  using Point = Projective25x4;
  using Fe = Fe25x4;
  using HashInput = Sha512LaneInput;

  static void hash(const HashInput* inputs, std::size_t count, std::uint8_t (*digests)[64]) {
    sha512_lanes(inputs, count, digests);
  }
  static void reduce(const std::uint8_t (&digests)[LANES][64], std::uint8_t (&out)[LANES][32]) {
    for (std::size_t lane = 0; lane < LANES; ++lane) scalar_reduce(digests[lane], out[lane]);
  }
  static void mul_add(const std::uint8_t (&k)[LANES][32], const std::uint8_t (&s)[LANES][32],
                      const std::uint8_t (&r)[LANES][32], std::uint8_t (&out)[LANES][32]) {
    for (std::size_t lane = 0; lane < LANES; ++lane) scalar_mul_add(k[lane], s[lane], r[lane], out[lane]);
  }
  static Extended25x4 mul_base(const std::uint8_t (&scalars)[LANES][32]) { return mul_base_x4(scalars); }
  static void invert_batch(std::span<const Fe> a, std::span<Fe> out) { avx2::invert_batch(a, out); }
  static Fe mul(const Fe& a, const Fe& b) { return avx2::mul(a, b); }
  static void to_bytes(const Fe& a, std::uint8_t (&out)[LANES][32]) { avx2::to_bytes(a, out); }
  static void scrub() { scrub_after_secret_kernels(); }
};

}  // namespace

void derive_in_4_lanes(std::span<const Seed> seeds, std::span<arith::ExpandedKey> keys) {
  derive_keys_in_groups<FourLanes>(seeds, keys);
}

void sign_in_4_lanes(std::span<const arith::ExpandedKey> keys, std::span<const std::span<const std::uint8_t>> messages,
                     std::span<Signature> signatures) {
  sign_in_groups<FourLanes>(keys, messages, signatures);
}

}  // namespace torvel::ed25519::backend::avx2
