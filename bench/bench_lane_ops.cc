// Single operations of the vector backends' field and point layers, one
// core: field multiplication and squaring, and the two steps of the
// verification kernel's main loop (a doubling, a cached addition), each as
// one chain of dependent steps and as several independent chains. One chain
// shows an operation's latency, several its throughput; where they agree the
// operation is bound by throughput and interleaving work would not help.
// The per_op counter is the time per operation (the Time column is per
// round of all chains). A backend the CPU lacks is skipped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "crypto/ed25519/backend/dispatch.h"
#include "lane_ops.h"

namespace {

using torvel::bench::LaneOp;

struct Backend {
  const char* name;
  bool (*supported)();
  std::uint64_t (*run)(LaneOp op, int chains, std::int64_t rounds);
};

constexpr Backend kBackends[] = {
    {"avx512_ifma", torvel::ed25519::backend::cpu_has_avx512_ifma, torvel::bench::run_ifma_lane_op},
    {"avx2", torvel::ed25519::backend::cpu_has_avx2, torvel::bench::run_avx2_lane_op},
};

struct Operation {
  const char* name;
  LaneOp op;
  int chains[2];  // one chain, then the independent chains it is compared with
};

constexpr Operation kOperations[] = {
    {"mul", LaneOp::MUL, {1, 4}},
    {"square", LaneOp::SQUARE, {1, 4}},
    {"doubling", LaneOp::DOUBLING, {1, 2}},
    {"cached_addition", LaneOp::CACHED_ADDITION, {1, 2}},
};

// Rounds per call into the backend, so the call costs nothing measurable.
constexpr std::int64_t kRoundsPerCall = 1000;

void run(benchmark::State& state, const Backend& backend, LaneOp op, int chains) {
  if (!backend.supported()) {
    state.SkipWithError("the CPU lacks this backend");
    return;
  }
  std::uint64_t word = 0;
  while (state.KeepRunningBatch(kRoundsPerCall)) word ^= backend.run(op, chains, kRoundsPerCall);
  benchmark::DoNotOptimize(word);
  state.counters["per_op"] = benchmark::Counter(static_cast<double>(state.iterations()) * chains,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Backend& backend : kBackends) {
    for (const Operation& operation : kOperations) {
      for (const int chains : operation.chains) {
        const std::string name = std::string("BM_LaneOp/") + backend.name + "/" + operation.name +
                                 "/chains:" + std::to_string(chains);
        benchmark::RegisterBenchmark(name.c_str(), run, backend, operation.op, chains);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
