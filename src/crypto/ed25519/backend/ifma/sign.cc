// Batch key derivation and signing on eight lanes: the shared group logic
// (lane_signing.h) over the 8-lane SHA-512, fixed-base multiplication,
// field and scalar arithmetic mod L (scalar.h).
#include "crypto/ed25519/backend/ifma/sign.h"

#include "crypto/ed25519/backend/ifma/scalar.h"
#include "crypto/ed25519/backend/ifma/scalar_mult.h"
#include "crypto/ed25519/backend/ifma/scrub.h"
#include "crypto/ed25519/backend/ifma/sha512_lanes.h"
#include "crypto/ed25519/backend/lanes/lane_signing.h"

namespace torvel::ed25519::backend::ifma {
namespace {

struct EightLanes {
  static constexpr std::size_t LANES = ifma::LANES;
  using Point = Projective52x8;
  using Fe = Fe52x8;
  using HashInput = Sha512LaneInput;

  static void hash(const HashInput* inputs, std::size_t count, std::uint8_t (*digests)[64]) {
    sha512_lanes(inputs, count, digests);
  }
  static void reduce(const std::uint8_t (&digests)[LANES][64], std::uint8_t (&out)[LANES][32]) {
    scalar_reduce_x8(digests, out);
  }
  static void mul_add(const std::uint8_t (&k)[LANES][32], const std::uint8_t (&s)[LANES][32],
                      const std::uint8_t (&r)[LANES][32], std::uint8_t (&out)[LANES][32]) {
    scalar_mul_add_x8(k, s, r, out);
  }
  static Extended52x8 mul_base(const std::uint8_t (&scalars)[LANES][32]) { return mul_base_x8(scalars); }
  static void invert_batch(std::span<const Fe> a, std::span<Fe> out) { ifma::invert_batch(a, out); }
  static Fe mul(const Fe& a, const Fe& b) { return ifma::mul(a, b); }
  static void to_bytes(const Fe& a, std::uint8_t (&out)[LANES][32]) { ifma::to_bytes(a, out); }
  static void scrub() { scrub_after_secret_kernels(); }
};

}  // namespace

void derive_in_8_lanes(std::span<const Seed> seeds, std::span<arith::ExpandedKey> keys) {
  derive_keys_in_groups<EightLanes>(seeds, keys);
}

void sign_in_8_lanes(std::span<const arith::ExpandedKey> keys, std::span<const std::span<const std::uint8_t>> messages,
                     std::span<Signature> signatures) {
  sign_in_groups<EightLanes>(keys, messages, signatures);
}

}  // namespace torvel::ed25519::backend::ifma
