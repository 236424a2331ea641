// The scalar arithmetic mod L that signing does per signature, eight
// scalars per iteration: the portable scalar_reduce / scalar_mul_add called
// once per lane next to the 8-lane IFMA scalar_reduce_x8 /
// scalar_mul_add_x8, reported per scalar in the "per_scalar" counter. The
// inputs are random digests and signing-shaped (k, s, r) triples; before
// timing, each IFMA benchmark compares its results with the portable ones
// and stops with an error on a mismatch. BM_SplitForVerification times the
// split of a verification's k into two half-size scalars, per scalar.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/ifma/lanes.h"
#include "crypto/ed25519/backend/ifma/scalar.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/common/scalar_split.h"

namespace {

namespace backend = torvel::ed25519::backend;
using backend::ifma::LANES;

struct Inputs {
  std::uint8_t digests[LANES][64];
  std::uint8_t k[LANES][32], s[LANES][32], r[LANES][32];
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs x;
    std::mt19937_64 rng(42);
    for (auto& row : x.digests) {
      for (auto& byte : row) byte = static_cast<std::uint8_t>(rng());
    }
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      // k and r below L (reduced digests), s a pruned secret scalar.
      std::uint8_t wide[64];
      for (auto& byte : wide) byte = static_cast<std::uint8_t>(rng());
      backend::scalar_reduce(wide, x.k[lane]);
      for (auto& byte : wide) byte = static_cast<std::uint8_t>(rng());
      backend::scalar_reduce(wide, x.r[lane]);
      for (auto& byte : x.s[lane]) byte = static_cast<std::uint8_t>(rng());
      x.s[lane][0] &= 248;
      x.s[lane][31] = static_cast<std::uint8_t>((x.s[lane][31] & 127) | 64);
    }
    return x;
  }();
  return in;
}

void portable_reduce(std::uint8_t (&out)[LANES][32]) {
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    backend::scalar_reduce(inputs().digests[lane], out[lane]);
  }
}

void portable_mul_add(std::uint8_t (&out)[LANES][32]) {
  const Inputs& in = inputs();
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    backend::scalar_mul_add(in.k[lane], in.s[lane], in.r[lane], out[lane]);
  }
}

void set_per_scalar(benchmark::State& state) {
  state.counters["per_scalar"] = benchmark::Counter(
      static_cast<double>(LANES),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

bool ifma_ready(benchmark::State& state) {
  if (!backend::cpu_has_avx512_ifma()) {
    state.SkipWithError("CPU lacks AVX-512 IFMA");
    return false;
  }
  return true;
}

void BM_ScalarReduce_portable(benchmark::State& state) {
  std::uint8_t out[LANES][32];
  for (auto _ : state) {
    portable_reduce(out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  set_per_scalar(state);
}

void BM_ScalarReduce_ifma_x8(benchmark::State& state) {
  if (!ifma_ready(state)) return;
  std::uint8_t out[LANES][32], expected[LANES][32];
  portable_reduce(expected);
  backend::ifma::scalar_reduce_x8(inputs().digests, out);
  if (std::memcmp(out, expected, sizeof(out)) != 0) {
    state.SkipWithError("scalar_reduce_x8 differs from scalar_reduce");
    return;
  }
  for (auto _ : state) {
    backend::ifma::scalar_reduce_x8(inputs().digests, out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  set_per_scalar(state);
}

void BM_ScalarMulAdd_portable(benchmark::State& state) {
  std::uint8_t out[LANES][32];
  for (auto _ : state) {
    portable_mul_add(out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  set_per_scalar(state);
}

void BM_ScalarMulAdd_ifma_x8(benchmark::State& state) {
  if (!ifma_ready(state)) return;
  const Inputs& in = inputs();
  std::uint8_t out[LANES][32], expected[LANES][32];
  portable_mul_add(expected);
  backend::ifma::scalar_mul_add_x8(in.k, in.s, in.r, out);
  if (std::memcmp(out, expected, sizeof(out)) != 0) {
    state.SkipWithError("scalar_mul_add_x8 differs from scalar_mul_add");
    return;
  }
  for (auto _ : state) {
    backend::ifma::scalar_mul_add_x8(in.k, in.s, in.r, out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  set_per_scalar(state);
}

void BM_SplitForVerification(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      backend::SplitScalar split = backend::split_for_verification(in.k[lane]);
      benchmark::DoNotOptimize(split);
    }
  }
  set_per_scalar(state);
}

}  // namespace

BENCHMARK(BM_ScalarReduce_portable)->Name("BM_ScalarReduce/portable_x8");
BENCHMARK(BM_ScalarReduce_ifma_x8)->Name("BM_ScalarReduce/ifma_x8");
BENCHMARK(BM_ScalarMulAdd_portable)->Name("BM_ScalarMulAdd/portable_x8");
BENCHMARK(BM_ScalarMulAdd_ifma_x8)->Name("BM_ScalarMulAdd/ifma_x8");

BENCHMARK(BM_SplitForVerification)->Name("BM_SplitForVerification/portable_x8");

BENCHMARK_MAIN();
