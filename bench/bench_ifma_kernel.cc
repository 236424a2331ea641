// Single-thread timing of the AVX-512 IFMA verification kernel alone
// (check_verification_equations_x8: the 8-lane [S]B - [k]A, encoding and
// comparison, a full batch of groups per call; no hashing). Reports time per
// call and, as items_per_second, signatures per second.
//
// Inputs are real signatures from the portable engine: a pool of groups of
// eight (key point, S, k, R) cycled so consecutive calls differ. Every
// iteration checks that all verdicts are true and stops the benchmark
// with an error otherwise, so a broken kernel cannot report a fast time.
// Skipped on CPUs without AVX-512 IFMA.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <variant>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/ifma/scalar_mult.h"
#include "crypto/ed25519/ed25519.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/common/sha512.h"

namespace {

namespace ed = torvel::ed25519;

constexpr int kLanes = 8;
constexpr std::size_t kGroups = 16;

struct Group {
  std::array<ed::backend::arith::AffinePoint, kLanes> keys;
  std::array<std::array<std::uint8_t, 32>, kLanes> s, k, r;
};

// Signs random 64-byte messages with random keys (fixed seed); returns an
// empty pool if anything fails.
std::vector<Group> make_pool() {
  std::mt19937_64 rng(0x1f4a'5eed);
  std::vector<Group> pool(kGroups);
  for (Group& g : pool) {
    for (int lane = 0; lane < kLanes; ++lane) {
      std::array<std::uint8_t, 32> secret;
      std::array<std::uint8_t, 64> message;
      for (auto& b : secret) b = static_cast<std::uint8_t>(rng());
      for (auto& b : message) b = static_cast<std::uint8_t>(rng());
      auto key = ed::SigningKey::from_secret(secret);
      if (!std::holds_alternative<ed::SigningKey>(key)) return {};
      const ed::SigningKey& signing = std::get<ed::SigningKey>(key);
      auto signature = signing.sign(message);
      if (!std::holds_alternative<ed::Signature>(signature)) return {};
      const ed::Signature& sig = std::get<ed::Signature>(signature);
      std::uint8_t digest[64];
      if (!ed::backend::sha512({std::span(sig).first<32>(), signing.public_key().encoding(), message},
                      digest)) {
        return {};
      }
      g.keys[lane] = signing.public_key().point();
      ed::backend::scalar_reduce(digest, g.k[lane]);
      std::copy(sig.begin(), sig.begin() + 32, g.r[lane].begin());
      std::copy(sig.begin() + 32, sig.end(), g.s[lane].begin());
    }
  }
  return pool;
}

void BM_IfmaKernel(benchmark::State& state) {
  if (!ed::backend::cpu_has_avx512_ifma()) {
    state.SkipWithError("CPU lacks AVX-512 IFMA");
    return;
  }
  const std::vector<Group> pool = make_pool();
  if (pool.empty()) {
    state.SkipWithError("could not build the input pool");
    return;
  }
  // Each call takes the kernel's full batch of groups, as verification does.
  constexpr std::size_t kGroupsPerCall = ed::backend::ifma::MAX_GROUPS_PER_CALL;
  static_assert(kGroups % kGroupsPerCall == 0);
  std::vector<ed::backend::ifma::VerificationGroup> inputs(kGroups);
  for (std::size_t g = 0; g < kGroups; ++g) {
    inputs[g].lane_mask = 0xff;
    for (int lane = 0; lane < kLanes; ++lane) {
      inputs[g].key_points[lane] = &pool[g].keys[lane];
      inputs[g].s[lane] = pool[g].s[lane].data();
      inputs[g].k[lane] = pool[g].k[lane].data();
      inputs[g].r[lane] = pool[g].r[lane].data();
    }
  }
  std::size_t next = 0;
  std::uint8_t verdicts[kGroupsPerCall];
  for (auto _ : state) {
    const std::span batch = std::span(inputs).subspan(next, kGroupsPerCall);
    next = (next + kGroupsPerCall) % kGroups;
    ed::backend::ifma::check_verification_equations_x8(batch, verdicts);
    if (std::count(std::begin(verdicts), std::end(verdicts), 0xff) != kGroupsPerCall) {
      state.SkipWithError("kernel rejected a valid signature");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kGroupsPerCall * kLanes);
}
BENCHMARK(BM_IfmaKernel);

}  // namespace

BENCHMARK_MAIN();
