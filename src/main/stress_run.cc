#include "main/stress_run.h"

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>

#include "ledger/runtime/table_allocator.h"
#include "main/clock.h"
#include "main/console.h"
#include "main/report.h"
#include "main/worker_pool.h"

namespace torvel::main {

std::vector<ledger::Transaction> generate_transactions(std::uint64_t count, ed25519::SigningBackend backend,
                                                       ledger::GenerationTracer* tracer) {
  std::vector<ledger::Transaction> transactions;
  transactions.reserve(count);
  // The records are written once, in order: huge pages spare the main thread
  // a page fault every 4 KiB of them.
  ledger::advise_huge_pages(transactions.data(), count * sizeof(ledger::Transaction));
  ledger::append_test_transactions(0, count, transactions, backend, tracer);
  return transactions;
}

void execute_in_parallel(const ledger::Runtime& runtime, std::span<const ledger::Transaction> transactions,
                         std::span<ledger::TransactionOutcome> outcomes, ed25519::BatchVerifier verify,
                         ledger::ExecutionTracer* tracer, SpanTracer* span_tracer) {
  // Ranges of whole verification chunks: a range ending inside one would
  // verify its last few signatures in a group of mostly idle lanes.
  WorkerPool::instance().for_each_range(
      transactions.size(), ledger::Runtime::VERIFY_CHUNK, [&](std::size_t begin, std::size_t end) {
        const auto start = span_tracer ? ledger::TraceClock::now() : ledger::TraceClock::time_point{};
        runtime.process_batch(transactions.subspan(begin, end - begin), outcomes.subspan(begin, end - begin),
                              verify, tracer);
        if (span_tracer) span_tracer->range_processed(begin, end, start, ledger::TraceClock::now());
      });
}

ExecutionFigures execute_and_count(const ledger::Runtime& runtime,
                                   std::span<const ledger::Transaction> transactions,
                                   std::span<ledger::TransactionOutcome> outcomes,
                                   ed25519::BatchVerifier verify, ledger::ExecutionTracer* tracer,
                                   SpanTracer* span_tracer) {
  const Instant start = monotonic_now();
  execute_in_parallel(runtime, transactions, outcomes, verify, tracer, span_tracer);
  const auto counting_start = span_tracer ? ledger::TraceClock::now() : ledger::TraceClock::time_point{};
  ExecutionFigures figures;
  figures.success_count = static_cast<std::uint64_t>(
      std::count_if(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.is_success(); }));
  figures.failure_count = static_cast<std::uint64_t>(
      std::count_if(outcomes.begin(), outcomes.end(), [](const auto& o) { return !o.is_success(); }));
  if (span_tracer) span_tracer->outcomes_counted(counting_start, ledger::TraceClock::now());
  figures.elapsed_seconds = elapsed_between(start, monotonic_now()).to_seconds();
  return figures;
}

void keep_freed_memory_for_reuse() {
  constexpr int LARGEST_MMAP_THRESHOLD = 32 << 20;  // glibc's upper bound on 64-bit
  mallopt(M_MMAP_THRESHOLD, LARGEST_MMAP_THRESHOLD);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

int run_stress_test() {
  print_line("🚀 TORVEL BLOCKCHAIN - 205,000 TRANSACTION STRESS TEST");
  print_line(separator_line());
  print_line("");

  const auto runtime = std::make_shared<ledger::Runtime>();

  print_line("📊 Test Configuration:");
  print_line("   Target TPS: 210,000");
  print_line("   Test Transactions: " + std::to_string(TRANSACTION_COUNT));
  print_line("   Parallel Execution: Multi-threaded with sharding");
  print_line("");
  print_line("⚙️  Generating " + std::to_string(TRANSACTION_COUNT) + " transactions...");

  std::vector<ledger::Transaction> transactions = generate_transactions(TRANSACTION_COUNT);

  print_line("✅ Generated " + std::to_string(transactions.size()) + " transactions");
  print_line("");
  print_line("🔥 Processing transactions (parallel)...");

  // One slot per transaction, in place before the clock starts.
  std::vector<ledger::TransactionOutcome> outcomes(transactions.size());
  const ExecutionFigures figures = execute_and_count(*runtime, transactions, outcomes);

  print_report(TRANSACTION_COUNT, figures.success_count, figures.failure_count, figures.elapsed_seconds,
               runtime);
  // Destruction releases the outcomes, then the transactions, then the
  // runtime: the reverse of their declaration.
  return 0;
}

}  // namespace torvel::main
