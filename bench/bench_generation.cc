// The stress run's generation phase as the program runs it: 205,000
// transfers drawn, derived and signed by the batch factory into a vector
// reserved at its final size, on the selected backend and on the portable
// one. Reports the whole phase and the cost per transaction.
//
// Usage: bench_generation [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "ledger/transaction/transaction.h"

namespace {

namespace ledger = torvel::ledger;

constexpr std::uint64_t TRANSACTIONS = 205000;

void generate(benchmark::State& state, torvel::ed25519::SigningBackend backend) {
  for (auto _ : state) {
    std::vector<ledger::Transaction> transactions;
    transactions.reserve(TRANSACTIONS);
    ledger::append_test_transactions(0, TRANSACTIONS, transactions, backend);
    benchmark::DoNotOptimize(transactions.data());
    if (transactions.size() != TRANSACTIONS) state.SkipWithError("wrong number of transactions");
  }
  state.counters["per_tx_us"] = benchmark::Counter(
      static_cast<double>(state.iterations() * TRANSACTIONS),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_Generate_selected(benchmark::State& state) { generate(state, std::nullopt); }
void BM_Generate_portable(benchmark::State& state) { generate(state, torvel::ed25519::Backend::portable); }

}  // namespace

BENCHMARK(BM_Generate_selected)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Generate_portable)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
