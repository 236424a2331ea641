// Where the workers' time goes inside the stress test's timed span: the same
// workload, runtime and pool as the stress program, with the batch verifier
// wrapped in a clock. Prints the span, its Average TPS, the verification
// time per signature and the rest of the workers' time (applying, locking,
// scheduling) per transfer, both per worker.
//
// Usage: run_split [RUNS] [--workers N] [--verify-standin-ns NS] [--trace FILE]
//   RUNS        runs, each on a fresh runtime, one generated workload for all
//               (default 1)
//   --workers   a pool of N threads instead of one per processor
//   --verify-standin-ns
//               verification replaced by a spin of NS nanoseconds per
//               signature that accepts every signature (the generated ones
//               are all valid): the lock pressure of a faster verifier, or
//               of more workers, on this machine
//   --trace     writes the first run's timeline to FILE, for ledger_model:
//               every process_batch range, chunk and applied transfer with
//               its lock times (see ledger::ExecutionTracer). The other runs
//               are not traced.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ledger/runtime/execution_trace.h"
#include "main/report.h"
#include "main/stress_run.h"
#include "main/worker_pool.h"

namespace {

using Clock = std::chrono::steady_clock;
using torvel::ledger::TraceClock;

std::atomic<std::int64_t> verify_nanoseconds{0};
std::int64_t standin_nanoseconds_per_signature = 0;

// Spins for the stand-in's time per signature and accepts them all.
void verify_with_standin(std::span<const torvel::ed25519::VerifyRequest> requests, std::span<bool> results) {
  const Clock::time_point until =
      Clock::now() + std::chrono::nanoseconds(standin_nanoseconds_per_signature * std::ssize(requests));
  while (Clock::now() < until) {
  }
  for (bool& result : results) result = true;
}

torvel::ed25519::BatchVerifier selected_verifier = torvel::ed25519::verify_batch;

// The selected verification, its duration added to the total.
void timed_verify(std::span<const torvel::ed25519::VerifyRequest> requests, std::span<bool> results) {
  const Clock::time_point start = Clock::now();
  selected_verifier(requests, results);
  const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  verify_nanoseconds.fetch_add(spent.count(), std::memory_order_relaxed);
}

// Records every traced step in slots fixed before the run (by transfer
// index, by chunk index), so the timed span allocates nothing and the
// workers never write the same slot.
class TimelineRecorder final : public torvel::ledger::ExecutionTracer {
 public:
  explicit TimelineRecorder(std::span<const torvel::ledger::Transaction> transactions)
      : transactions_(transactions),
        chunks_(chunk_count()),
        batches_(chunk_count()),
        transfers_(transactions.size()) {}

  void batch_processed(std::span<const torvel::ledger::Transaction> batch, TraceClock::time_point start,
                       TraceClock::time_point end) override {
    batches_[index_of(batch.data()) / CHUNK] = {worker_id(), batch.size(), start, end};
  }
  void chunk_verified(const torvel::ledger::ChunkTrace& chunk) override {
    chunks_[index_of(chunk.transactions.data()) / CHUNK] = {worker_id(), chunk};
  }
  void transfer_applied(const torvel::ledger::TransferTrace& transfer) override {
    transfers_[index_of(transfer.transaction)] = {worker_id(), transfer};
  }

  // Times are written from here on: call it as the timed span starts.
  void start_clock() { origin_ = TraceClock::now(); }

  // Writes the timeline in ledger_model's format. Every traced interval
  // includes about one reading of the clock, whose cost is given too.
  bool write(const char* path, std::size_t workers, double span_seconds) const {
    std::ofstream out(path);
    out << "# run_split timeline: times in ns from the start of the timed span\n"
        << "clock_read_ns " << clock_read_nanoseconds() << '\n'
        << "workers " << workers << "\ntransactions " << transactions_.size() << "\nverify_chunk " << CHUNK
        << "\nspan_ns " << static_cast<long long>(span_seconds * 1e9) << '\n';
    for (std::size_t i = 0; i < batches_.size(); ++i) {
      const Batch& batch = batches_[i];
      if (batch.size == 0) continue;
      out << "range " << batch.worker << ' ' << i * CHUNK << ' ' << i * CHUNK + batch.size << ' '
          << ns(batch.start) << ' ' << ns(batch.end) << '\n';
    }
    for (const Chunk& chunk : chunks_) {
      if (chunk.trace.transactions.empty()) continue;
      out << "chunk " << chunk.worker << ' ' << index_of(chunk.trace.transactions.data()) << ' '
          << chunk.trace.transactions.size() << ' ' << ns(chunk.trace.start) << ' '
          << ns(chunk.trace.verify_start) << ' ' << ns(chunk.trace.end) << '\n';
    }
    for (const Transfer& transfer : transfers_) {
      const torvel::ledger::TransferTrace& t = transfer.trace;
      if (t.transaction == nullptr) continue;
      out << "transfer " << transfer.worker << ' ' << index_of(t.transaction) << ' ' << t.sender_shard << ' '
          << t.recipient_shard << ' ' << ns(t.begin) << ' ' << ns(t.prepared) << ' ' << ns(t.locked) << ' '
          << ns(t.released) << ' ' << t.failed_tries << ' ' << t.sender_grew_to << ' ' << t.recipient_grew_to
          << ' ' << t.prepared_table << '\n';
    }
    return static_cast<bool>(out.flush());
  }

 private:
  static constexpr std::size_t CHUNK = torvel::ledger::Runtime::VERIFY_CHUNK;
  struct Batch {
    std::size_t worker = 0, size = 0;
    TraceClock::time_point start, end;
  };
  struct Chunk {
    std::size_t worker = 0;
    torvel::ledger::ChunkTrace trace;
  };
  struct Transfer {
    std::size_t worker = 0;
    torvel::ledger::TransferTrace trace;
  };

  // What one TraceClock::now() costs on this machine, averaged over many.
  static double clock_read_nanoseconds() {
    constexpr int READS = 1'000'000;
    const TraceClock::time_point start = TraceClock::now();
    TraceClock::time_point last = start;
    for (int i = 0; i < READS; ++i) last = TraceClock::now();
    return std::chrono::duration<double, std::nano>(last - start).count() / READS;
  }
  std::size_t chunk_count() const { return (transactions_.size() + CHUNK - 1) / CHUNK; }
  std::size_t index_of(const torvel::ledger::Transaction* transaction) const {
    return static_cast<std::size_t>(transaction - transactions_.data());
  }
  long long ns(TraceClock::time_point time) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time - origin_).count();
  }
  // Workers numbered 0, 1, ... in the order they first report.
  std::size_t worker_id() {
    thread_local std::size_t id = next_worker_.fetch_add(1, std::memory_order_relaxed);
    return id;
  }

  std::span<const torvel::ledger::Transaction> transactions_;
  TraceClock::time_point origin_;
  std::atomic<std::size_t> next_worker_{0};
  std::vector<Chunk> chunks_;
  std::vector<Batch> batches_;
  std::vector<Transfer> transfers_;
};

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [RUNS] [--workers N] [--verify-standin-ns NS] [--trace FILE]\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace torvel::main;
  int runs = 1;
  const char* trace_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--workers") == 0 && has_value) {
      const long workers = std::atol(argv[++i]);
      if (workers < 1 || !WorkerPool::use_worker_count(static_cast<std::size_t>(workers))) return usage(argv[0]);
    } else if (std::strcmp(argv[i], "--verify-standin-ns") == 0 && has_value) {
      standin_nanoseconds_per_signature = std::atoll(argv[++i]);
      if (standin_nanoseconds_per_signature < 0) return usage(argv[0]);
      selected_verifier = verify_with_standin;
    } else if (std::strcmp(argv[i], "--trace") == 0 && has_value) {
      trace_path = argv[++i];
    } else {
      runs = std::atoi(argv[i]);
      if (runs < 1) return usage(argv[0]);
    }
  }
  keep_freed_memory_for_reuse();
  const auto transactions = generate_transactions(TRANSACTION_COUNT);
  const std::size_t worker_count = WorkerPool::instance().worker_count();
  const double workers = static_cast<double>(worker_count);
  const double count = static_cast<double>(transactions.size());
  for (int run = 0; run < runs; ++run) {
    torvel::ledger::Runtime runtime;
    std::vector<torvel::ledger::TransactionOutcome> outcomes(transactions.size());
    std::unique_ptr<TimelineRecorder> recorder;
    if (trace_path != nullptr && run == 0) recorder = std::make_unique<TimelineRecorder>(transactions);
    verify_nanoseconds = 0;
    if (recorder) recorder->start_clock();
    const ExecutionFigures figures = execute_and_count(runtime, transactions, outcomes, timed_verify, recorder.get());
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
    if (recorder && !recorder->write(trace_path, worker_count, figures.elapsed_seconds)) {
      std::fprintf(stderr, "cannot write %s\n", trace_path);
      return 1;
    }
  }
  return 0;
}
