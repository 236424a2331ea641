// Where the workers' time goes inside the stress test's timed span: the same
// workload, runtime and pool as the stress program, with the batch verifier
// wrapped in a clock. Prints the span, its Average TPS, the verification
// time per signature and the rest of the workers' time (applying, locking,
// scheduling) per transfer, both per worker.
//
// Usage: run_split [RUNS]   (default 1; each run on a fresh runtime, one
// generated workload for all)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "main/report.h"
#include "main/stress_run.h"
#include "main/worker_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> verify_nanoseconds{0};

// The engine's batch verification, its duration added to the total.
void timed_verify(std::span<const torvel::ed25519::VerifyRequest> requests, std::span<bool> results) {
  const Clock::time_point start = Clock::now();
  torvel::ed25519::verify_batch(requests, results);
  const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  verify_nanoseconds.fetch_add(spent.count(), std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace torvel::main;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 1;
  if (runs < 1) {
    std::fprintf(stderr, "usage: %s [RUNS]\n", argv[0]);
    return 2;
  }
  keep_freed_memory_for_reuse();
  const auto transactions = generate_transactions(TRANSACTION_COUNT);
  const double workers = static_cast<double>(WorkerPool::instance().worker_count());
  const double count = static_cast<double>(transactions.size());
  for (int run = 0; run < runs; ++run) {
    torvel::ledger::Runtime runtime;
    std::vector<torvel::ledger::TransactionOutcome> outcomes(transactions.size());
    verify_nanoseconds = 0;
    const ExecutionFigures figures = execute_and_count(runtime, transactions, outcomes, timed_verify);
    if (figures.failure_count != 0) {
      std::fprintf(stderr, "%llu transfers failed\n", static_cast<unsigned long long>(figures.failure_count));
      return 1;
    }
    const double worker_us = figures.elapsed_seconds * 1e6 * workers;
    const double verify_us = static_cast<double>(verify_nanoseconds.load()) / 1e3;
    std::printf("run %d: %s s, %s TPS; per worker: verification %.3f us per signature, the rest %.3f us per transfer\n",
                run + 1, format_fixed(figures.elapsed_seconds, 3).c_str(),
                format_fixed(throughput(TRANSACTION_COUNT, figures.elapsed_seconds), 0).c_str(),
                verify_us / count, (worker_us - verify_us) / count);
  }
  return 0;
}
