// SHA-512 of eight 136-byte messages (the size of R || A || a 72-byte
// message in Ed25519 verification): one eight-lane AVX-512 call against eight
// single-message OpenSSL calls through torvel::ed25519::sha512.
//
// Both benchmarks hash the same eight messages, split into the three pieces
// R (32 bytes), A (32) and M (72) as the verifier passes them. Before timing,
// each side's digests are compared with each other, so a broken
// implementation reports an error instead of a time. "ns_per_message" is the
// time per iteration divided by eight.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/ifma/sha512_lanes.h"
#include "crypto/ed25519/backend/common/sha512.h"

namespace {

namespace ed = torvel::ed25519;
namespace ifma = torvel::ed25519::backend::ifma;

using ifma::LANES;
constexpr std::size_t kMessageBytes = 136;
constexpr std::size_t kPieceEnds[3] = {32, 64, kMessageBytes};

struct Batch {
  std::array<std::array<std::uint8_t, kMessageBytes>, LANES> messages;
  std::array<ed::backend::Sha512LaneInput, LANES> inputs;
};

Batch make_batch() {
  Batch batch{};
  std::mt19937_64 rng(0x5a51'2008ULL);
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    for (auto& b : batch.messages[lane]) b = static_cast<std::uint8_t>(rng());
    const std::span<const std::uint8_t> whole = batch.messages[lane];
    std::size_t start = 0;
    for (std::size_t p = 0; p < 3; ++p) {
      batch.inputs[lane].pieces[p] = whole.subspan(start, kPieceEnds[p] - start);
      start = kPieceEnds[p];
    }
  }
  return batch;
}

const Batch& batch() {
  static const Batch instance = make_batch();
  return instance;
}

// Eight OpenSSL calls; false if any fails.
bool openssl_eight(const Batch& b, std::uint8_t (*digests)[64]) {
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    const auto& pieces = b.inputs[lane].pieces;
    if (!ed::backend::sha512({pieces[0], pieces[1], pieces[2]},
                    std::span<std::uint8_t, 64>(digests[lane], 64))) {
      return false;
    }
  }
  return true;
}

// Whether both implementations give the same eight digests.
bool implementations_agree() {
  std::uint8_t reference[LANES][64];
  std::uint8_t vector[LANES][64];
  if (!openssl_eight(batch(), reference)) return false;
  ifma::sha512_lanes(batch().inputs.data(), LANES, vector);
  return std::memcmp(reference, vector, sizeof reference) == 0;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * LANES));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LANES * kMessageBytes));
  state.counters["ns_per_message"] = benchmark::Counter(
      static_cast<double>(LANES),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Sha512_8x136_avx512(benchmark::State& state) {
  if (!torvel::ed25519::backend::cpu_has_avx512_ifma()) {
    state.SkipWithError("CPU lacks AVX-512 IFMA");
    return;
  }
  if (!implementations_agree()) {
    state.SkipWithError("sha512_lanes digests differ from OpenSSL's");
    return;
  }
  std::uint8_t digests[LANES][64];
  for (auto _ : state) {
    ifma::sha512_lanes(batch().inputs.data(), LANES, digests);
    benchmark::DoNotOptimize(digests);
    benchmark::ClobberMemory();
  }
  report(state);
}

void BM_Sha512_8x136_openssl(benchmark::State& state) {
  std::uint8_t digests[LANES][64];
  for (auto _ : state) {
    if (!openssl_eight(batch(), digests)) {
      state.SkipWithError("OpenSSL SHA-512 failed");
      break;
    }
    benchmark::DoNotOptimize(digests);
    benchmark::ClobberMemory();
  }
  report(state);
}

}  // namespace

BENCHMARK(BM_Sha512_8x136_avx512);
BENCHMARK(BM_Sha512_8x136_openssl);

BENCHMARK_MAIN();
