// The stress-test run: banner and configuration, workload generation on the
// calling thread, the timed parallel execution and counting, then the report.
//
// Thread-safety: run from the main thread only; the pool's workers run only
// Runtime::process_batch (and a SpanTracer's range_processed) during the
// timed span.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ledger/runtime/runtime.h"
#include "ledger/transaction/transaction.h"

namespace torvel::main {

inline constexpr std::uint64_t TRANSACTION_COUNT = 205000;

// The generated workload: the records make_test_transaction would make for
// 0..count-1, in order (built by the batch factory on the selected backend,
// or the one `backend` names), in a vector allocated once at its final size.
// A `tracer` is handed to the factory.
std::vector<ledger::Transaction> generate_transactions(std::uint64_t count,
                                                       ed25519::SigningBackend backend = std::nullopt,
                                                       ledger::GenerationTracer* tracer = nullptr);

// Hook through which a tool times the timed span's parts that the runtime's
// ExecutionTracer shows only by tracing every transfer: each range a worker
// runs, and the counting of the outcomes. The program passes none, and
// without one the span reads no clock beyond its own start and end.
//
// Thread-safety: range_processed is called from every worker at once, each
// call about the calling worker's own range; outcomes_counted from the
// calling thread once the workers are done.
class SpanTracer {
 public:
  virtual ~SpanTracer() = default;
  // A worker ran process_batch over transactions [begin, end) from
  // `started` to `finished`.
  virtual void range_processed(std::size_t begin, std::size_t end, ledger::TraceClock::time_point started,
                               ledger::TraceClock::time_point finished) = 0;
  // The calling thread counted the outcomes from `started` to `finished`.
  virtual void outcomes_counted(ledger::TraceClock::time_point started, ledger::TraceClock::time_point finished) = 0;
};

// Executes every transaction on the worker pool, each contiguous range as one
// Runtime::process_batch with `verify` checking the signatures, writing
// outcomes[i] for transaction i whichever worker ran it. The calling thread
// only waits. `outcomes` must have one slot per transaction. A `tracer` is
// handed to every process_batch call; a `span_tracer` is told each range.
void execute_in_parallel(const ledger::Runtime& runtime, std::span<const ledger::Transaction> transactions,
                         std::span<ledger::TransactionOutcome> outcomes,
                         ed25519::BatchVerifier verify = ed25519::verify_batch,
                         ledger::ExecutionTracer* tracer = nullptr, SpanTracer* span_tracer = nullptr);

// What the timed span yields.
struct ExecutionFigures {
  std::uint64_t success_count = 0;
  std::uint64_t failure_count = 0;
  double elapsed_seconds = 0;
};

// The timed span: reads the clock, runs execute_in_parallel into `outcomes`,
// counts the successes and then, in a second pass, the failures, and reads
// the elapsed time. `outcomes` must have one slot per transaction. A
// `span_tracer` is told each range and the counting.
ExecutionFigures execute_and_count(const ledger::Runtime& runtime,
                                   std::span<const ledger::Transaction> transactions,
                                   std::span<ledger::TransactionOutcome> outcomes,
                                   ed25519::BatchVerifier verify = ed25519::verify_batch,
                                   ledger::ExecutionTracer* tracer = nullptr, SpanTracer* span_tracer = nullptr);

// Makes the allocator keep the blocks that shard maps free when they grow
// inside the process's heap, for the next growth to reuse, instead of handing
// them back to the operating system and faulting fresh pages in again:
// touching memory new to the process is the dearest part of inserting
// accounts. Called once, before anything is allocated in quantity.
void keep_freed_memory_for_reuse();

// The whole run, printing to standard output. Returns the process status.
int run_stress_test();

}  // namespace torvel::main
