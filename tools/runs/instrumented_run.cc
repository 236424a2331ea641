// Instrumented runs of the stress workload: the program's generation, runtime,
// worker pool and timed span (main/stress_run.h), with clocks around their
// parts. Generation is timed step by step through the factory's
// GenerationTracer; in each timed span every worker's time inside the batch
// verifier and inside its process_batch ranges is summed (application is
// the second less the first: messages, key hashes, locks and maps), and the
// main thread's counting of the outcomes is timed through a SpanTracer.
//
// Usage: instrumented_run [--backend NAME] [--workers N] [--verify-standin-ns NS] [--trace FILE] [--memory]
//                         [--runs N] [--transactions N] [--json FILE]
//   --backend NAME    key derivation, signing and verification on NAME, a
//                     backend this CPU supports (as tools/engine/engine_backends
//                     --list names them), or `libsodium`: generation on the
//                     dispatch's choice and every signature checked one at a
//                     time by libsodium's crypto_sign_verify_detached (the
//                     baseline of scripts/compare). Default: the dispatch's choice.
//   --workers N       a pool of N threads instead of one per processor
//   --verify-standin-ns NS
//                     verification replaced by a spin of NS nanoseconds per
//                     signature (at most 10^9) that accepts every signature
//                     (the generated ones are all valid): the lock pressure of
//                     a faster verifier, or of more workers, on this machine
//   --trace FILE      the first run's timeline, in the format ledger_model
//                     reads: every process_batch range, chunk and applied
//                     transfer with its lock times (see ledger::ExecutionTracer).
//                     The runtime then reads the clock four times per transfer,
//                     which the first run's application time includes.
//   --memory          the resident set and the heap after each phase, and the
//                     sizes behind their growth
//   --runs N          N timed runs, each on a fresh runtime, over one generated
//                     workload (default 1)
//   --transactions N  the workload's size (default the program's TRANSACTION_COUNT)
//   --json FILE       the same figures as JSON (docs/instrumented_run.schema.json)
// Exits 0; 1 if any transfer failed or an output file cannot be written; 2,
// with the usage on standard error, on bad usage or a backend unknown to this
// build or unsupported by this CPU.
//
// Standard output keeps the stress report's wording where scripts read it:
// `   Generation: S.SSSs` once, then for every run `   Duration: S.SSSs` and
// `   Average TPS: N` (transactions / duration, as the report computes it), and
// for the first run `   Whole run: S.SSSs` (from the creation of its runtime,
// before generation as in the program, to the end of its counting).
#include <malloc.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/ed25519/backend/dispatch.h"
#include "ledger/runtime/execution_trace.h"
#include "ledger/runtime/runtime.h"
#include "main/clock.h"
#include "main/report.h"
#include "main/stress_run.h"
#include "main/worker_pool.h"
#include "support/fatal.h"

namespace {

namespace ed = torvel::ed25519;
namespace ledger = torvel::ledger;
using torvel::main::format_fixed;
using Clock = std::chrono::steady_clock;
static_assert(std::is_same_v<Clock, ledger::TraceClock> && std::is_same_v<Clock, ledger::GenerationTracer::Clock>,
              "one clock for every part");
using Json = nlohmann::ordered_json;

constexpr std::string_view LIBSODIUM = "libsodium";
constexpr std::uint64_t MAX_STANDIN_NANOSECONDS = 1'000'000'000;

double seconds_of(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// ---- Options -----------------------------------------------------------------

enum class Verification { engine, libsodium, standin };

struct Options {
  std::optional<std::string> backend;  // as given; empty: the dispatch's choice
  std::optional<std::uint64_t> workers;
  std::optional<std::uint64_t> standin_nanoseconds;
  std::optional<std::string> trace_path;
  bool memory = false;
  std::optional<std::uint64_t> runs;
  std::optional<std::uint64_t> transactions;
  std::optional<std::string> json_path;
};

constexpr const char* USAGE =
    "usage: instrumented_run [--backend NAME] [--workers N] [--verify-standin-ns NS] [--trace FILE] [--memory]\n"
    "                        [--runs N] [--transactions N] [--json FILE]\n"
    "  --backend NAME          libsodium or a backend this CPU supports (engine_backends --list);\n"
    "                          default: the dispatch's choice\n"
    "  --workers N             a pool of N threads instead of one per processor\n"
    "  --verify-standin-ns NS  verification replaced by a spin of NS ns per signature, accepting all\n"
    "  --trace FILE            the first run's timeline, for ledger_model\n"
    "  --memory                the resident memory after each phase and the sizes behind it\n"
    "  --runs N                timed runs over one generated workload (default 1)\n"
    "  --transactions N        the workload's size (default %llu)\n"
    "  --json FILE             the figures as JSON too\n";

// Prints the complaint and the usage on standard error; the status to exit with.
int usage(const std::string& complaint) {
  std::fprintf(stderr, "instrumented_run: %s\n", complaint.c_str());
  std::fprintf(stderr, USAGE, static_cast<unsigned long long>(torvel::main::TRANSACTION_COUNT));
  return 2;
}

// `text` as a whole decimal number from `least` to `most`, else nullopt.
std::optional<std::uint64_t> parse_number(const std::string& text, std::uint64_t least, std::uint64_t most) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || value < least || value > most) return std::nullopt;
  return value;
}

// The options, or the status to exit with after the usage was printed.
std::variant<Options, int> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--memory") {
      if (options.memory) return usage("--memory given twice");
      options.memory = true;
      continue;
    }
    const auto next_value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    // Each returns the status to exit with when the option is refused.
    const auto number_for = [&](std::optional<std::uint64_t>& field, std::uint64_t least,
                                std::uint64_t most) -> std::optional<int> {
      if (field) return usage(option + " given twice");
      const std::optional<std::string> text = next_value();
      if (!text) return usage(option + " takes a value");
      field = parse_number(*text, least, most);
      if (!field) {
        return usage(option + " takes a whole number from " + std::to_string(least) + " to " +
                     std::to_string(most) + ", not '" + *text + "'");
      }
      return std::nullopt;
    };
    const auto text_for = [&](std::optional<std::string>& field) -> std::optional<int> {
      if (field) return usage(option + " given twice");
      field = next_value();
      if (!field) return usage(option + " takes a value");
      return std::nullopt;
    };
    std::optional<int> refused;
    if (option == "--backend") {
      refused = text_for(options.backend);
    } else if (option == "--trace") {
      refused = text_for(options.trace_path);
    } else if (option == "--json") {
      refused = text_for(options.json_path);
    } else if (option == "--workers") {
      refused = number_for(options.workers, 1, 1 << 16);
    } else if (option == "--verify-standin-ns") {
      refused = number_for(options.standin_nanoseconds, 0, MAX_STANDIN_NANOSECONDS);
    } else if (option == "--runs") {
      refused = number_for(options.runs, 1, 1'000'000);
    } else if (option == "--transactions") {
      refused = number_for(options.transactions, 1, std::uint64_t{1} << 40);
    } else {
      refused = usage("unknown argument '" + option + "'");
    }
    if (refused) return *refused;
  }
  return options;
}

// ---- Verification ------------------------------------------------------------

void libsodium_verify(std::span<const ed::VerifyRequest> requests, std::span<bool> results) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    results[i] = crypto_sign_verify_detached(request.signature, request.message.data(), request.message.size(),
                                             request.key_encoding) == 0;
  }
}

std::int64_t standin_nanoseconds_per_signature = 0;

// Spins for the stand-in's time per signature and accepts them all.
void verify_with_standin(std::span<const ed::VerifyRequest> requests, std::span<bool> results) {
  const Clock::time_point until =
      Clock::now() + std::chrono::nanoseconds(standin_nanoseconds_per_signature * std::ssize(requests));
  while (Clock::now() < until) {
  }
  for (bool& result : results) result = true;
}

// Verification on BUILT_BACKENDS[I]: a plain function per backend, as the
// runtime's BatchVerifier must be.
template <std::size_t I>
void verify_on(std::span<const ed::VerifyRequest> requests, std::span<bool> results) {
  ed::verify_batch(ed::BUILT_BACKENDS[I], requests, results);
}

template <std::size_t... I>
constexpr std::array<ed::BatchVerifier, sizeof...(I)> verifiers(std::index_sequence<I...>) {
  return {verify_on<I>...};
}

// VERIFIERS[i] verifies on BUILT_BACKENDS[i], which is Backend number i.
constexpr auto VERIFIERS = verifiers(std::make_index_sequence<std::size(ed::BUILT_BACKENDS)>());
static_assert([] {
  for (std::size_t i = 0; i < std::size(ed::BUILT_BACKENDS); ++i) {
    if (static_cast<std::size_t>(ed::BUILT_BACKENDS[i]) != i) return false;
  }
  return true;
}(), "BUILT_BACKENDS lists the backends in the order of Backend");

// ---- Workers -----------------------------------------------------------------

// Pool threads numbered 0, 1, ... in the order they first report, the same
// numbers in every run and in the trace: the pool keeps its threads.
std::atomic<std::size_t> next_worker_number{0};
std::size_t worker_number() {
  thread_local const std::size_t number = next_worker_number.fetch_add(1, std::memory_order_relaxed);
  return number;
}

// One worker's sums over a timed span.
struct WorkerFigures {
  Clock::duration verification{};  // inside the batch verifier
  std::uint64_t signatures = 0;
  std::uint64_t verifier_calls = 0;
  Clock::duration in_ranges{};  // inside process_batch, verification included
  std::uint64_t transfers = 0;
  std::uint64_t ranges = 0;
};

// Sums each worker's verification and ranges, and times the counting, over
// one timed span. Each worker writes only its own slot; the main thread
// reads them once the span is over.
class SpanRecorder final : public torvel::main::SpanTracer {
 public:
  explicit SpanRecorder(std::size_t workers) : slots_(workers) {}

  void verification_timed(std::size_t signatures, Clock::duration spent) {
    WorkerFigures& figures = own_slot().figures;
    figures.verification += spent;
    figures.signatures += signatures;
    ++figures.verifier_calls;
  }
  void range_processed(std::size_t begin, std::size_t end, Clock::time_point started,
                       Clock::time_point finished) override {
    WorkerFigures& figures = own_slot().figures;
    figures.in_ranges += finished - started;
    figures.transfers += end - begin;
    ++figures.ranges;
  }
  void outcomes_counted(Clock::time_point started, Clock::time_point finished) override {
    counting_ = finished - started;
  }

  WorkerFigures worker(std::size_t number) const { return slots_[number].figures; }
  Clock::duration counting() const { return counting_; }

 private:
  // A line of its own per worker: the workers write their slots throughout.
  struct alignas(ledger::CACHE_LINE_BYTES) Slot {
    WorkerFigures figures;
  };
  Slot& own_slot() {
    const std::size_t number = worker_number();
    if (number >= slots_.size()) {
      torvel::fatal(torvel::FatalKind::internal_fault, "more threads ran ranges than the pool has workers");
    }
    return slots_[number];
  }

  std::vector<Slot> slots_;
  Clock::duration counting_{};
};

// The verification the options chose, and the recorder of the span in progress.
ed::BatchVerifier chosen_verifier = ed::verify_batch;
SpanRecorder* span_in_progress = nullptr;

// The chosen verification, its duration added to the calling worker's.
void timed_verify(std::span<const ed::VerifyRequest> requests, std::span<bool> results) {
  const Clock::time_point start = Clock::now();
  chosen_verifier(requests, results);
  span_in_progress->verification_timed(requests.size(), Clock::now() - start);
}

// ---- The trace ---------------------------------------------------------------

// Records every traced step in slots fixed before the run (by transfer
// index, by chunk index), so the timed span allocates nothing and the
// workers never write the same slot.
class TimelineRecorder final : public ledger::ExecutionTracer {
 public:
  explicit TimelineRecorder(std::span<const ledger::Transaction> transactions)
      : transactions_(transactions),
        chunks_(chunk_count()),
        batches_(chunk_count()),
        transfers_(transactions.size()) {}

  void batch_processed(std::span<const ledger::Transaction> batch, Clock::time_point start,
                       Clock::time_point end) override {
    batches_[index_of(batch.data()) / CHUNK] = {worker_number(), batch.size(), start, end};
  }
  void chunk_verified(const ledger::ChunkTrace& chunk) override {
    chunks_[index_of(chunk.transactions.data()) / CHUNK] = {worker_number(), chunk};
  }
  void transfer_applied(const ledger::TransferTrace& transfer) override {
    transfers_[index_of(transfer.transaction)] = {worker_number(), transfer};
  }

  // Times are written from here on: call it as the timed span starts.
  void start_clock() { origin_ = Clock::now(); }

  // Writes the timeline in ledger_model's format. Every traced interval
  // includes about one reading of the clock, whose cost is given too.
  bool write(std::ofstream& out, std::size_t workers, double span_seconds) const {
    out << "# instrumented_run timeline: times in ns from the start of the timed span\n"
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
      const ledger::TransferTrace& t = transfer.trace;
      if (t.transaction == nullptr) continue;
      out << "transfer " << transfer.worker << ' ' << index_of(t.transaction) << ' ' << t.sender_shard << ' '
          << t.recipient_shard << ' ' << ns(t.begin) << ' ' << ns(t.prepared) << ' ' << ns(t.locked) << ' '
          << ns(t.released) << ' ' << t.failed_tries << ' ' << t.sender_grew_to << ' ' << t.recipient_grew_to
          << ' ' << t.prepared_table << '\n';
    }
    return static_cast<bool>(out.flush());
  }

 private:
  static constexpr std::size_t CHUNK = ledger::Runtime::VERIFY_CHUNK;
  struct Batch {
    std::size_t worker = 0, size = 0;
    Clock::time_point start, end;
  };
  struct Chunk {
    std::size_t worker = 0;
    ledger::ChunkTrace trace;
  };
  struct Transfer {
    std::size_t worker = 0;
    ledger::TransferTrace trace;
  };

  // What one clock read costs on this machine, averaged over many.
  static double clock_read_nanoseconds() {
    constexpr int READS = 1'000'000;
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    for (int i = 0; i < READS; ++i) last = Clock::now();
    return std::chrono::duration<double, std::nano>(last - start).count() / READS;
  }
  std::size_t chunk_count() const { return (transactions_.size() + CHUNK - 1) / CHUNK; }
  std::size_t index_of(const ledger::Transaction* transaction) const {
    return static_cast<std::size_t>(transaction - transactions_.data());
  }
  long long ns(Clock::time_point time) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time - origin_).count();
  }

  std::span<const ledger::Transaction> transactions_;
  Clock::time_point origin_;
  std::vector<Chunk> chunks_;
  std::vector<Batch> batches_;
  std::vector<Transfer> transfers_;
};

// ---- Generation --------------------------------------------------------------

constexpr std::array GENERATION_STEPS = {
    std::pair{ledger::GenerationStep::seeds, "seeds"},
    std::pair{ledger::GenerationStep::derivation, "derivation"},
    std::pair{ledger::GenerationStep::signing, "signing"},
    std::pair{ledger::GenerationStep::records, "records"},
};

// Each generation step's time and transfers, summed over the batches.
class GenerationRecorder final : public ledger::GenerationTracer {
 public:
  struct Step {
    Clock::duration spent{};
    std::uint64_t transfers = 0;
  };
  void step_timed(ledger::GenerationStep step, std::size_t count, Clock::time_point start,
                  Clock::time_point end) override {
    Step& sums = steps_[static_cast<std::size_t>(step)];
    sums.spent += end - start;
    sums.transfers += count;
  }
  const Step& step(ledger::GenerationStep step) const { return steps_[static_cast<std::size_t>(step)]; }

 private:
  std::array<Step, GENERATION_STEPS.size()> steps_{};
};

// ---- Memory ------------------------------------------------------------------

constexpr double MIB = 1024.0 * 1024.0;

// The resident set (VmRSS, of it RssFile: mapped files, i.e. code and
// libraries), its peak so far (VmHWM), and the heap's bytes in use and held
// free (mallinfo2, every arena, mmapped blocks included) after one phase.
struct MemoryPhase {
  std::string phase;
  std::uint64_t vm_rss = 0, rss_file = 0, vm_hwm = 0, heap_in_use = 0, heap_free = 0;
};

// The resident figures from one reading of /proc/self/status (which gives
// kB), so they are of one instant.
MemoryPhase measure_memory(std::string phase) {
  MemoryPhase figures{std::move(phase)};
  const std::pair<std::string, std::uint64_t*> fields[] = {
      {"VmRSS:", &figures.vm_rss}, {"RssFile:", &figures.rss_file}, {"VmHWM:", &figures.vm_hwm}};
  std::ifstream status("/proc/self/status");
  std::string name;
  while (status >> name) {
    for (const auto& [field, bytes] : fields) {
      if (name == field && status >> *bytes) *bytes *= 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  const struct mallinfo2 heap = mallinfo2();
  figures.heap_in_use = heap.uordblks + heap.hblkhd;
  figures.heap_free = heap.fordblks;
  return figures;
}

// The capacity a shard map reaches when `count` accounts are inserted one by
// one, as the run does (growth depends on the count alone).
std::size_t capacity_after_inserting(std::size_t count) {
  ledger::AccountShard shard;
  ledger::Address key{};
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t byte = 0; byte < 8; ++byte) key[byte] = static_cast<std::uint8_t>(i >> (8 * byte));
    shard.set(key, ledger::Account{});
  }
  return shard.capacity();
}

// The sizes behind the memory's growth: the transaction and outcome arrays,
// and the shard maps as the shards size them for the accounts a run stored.
struct MemorySizes {
  std::uint64_t transactions = 0, outcome_slots = 0;
  std::size_t accounts = 0, fewest_per_map = 0, most_per_map = 0, slots = 0, table_bytes = 0, table_footprint = 0;
};

MemorySizes memory_sizes(std::uint64_t transactions, const std::array<std::size_t, ledger::SHARD_COUNT>& per_shard) {
  MemorySizes sizes;
  sizes.transactions = transactions;
  sizes.outcome_slots = transactions;
  for (const std::size_t count : per_shard) {
    const std::size_t capacity = capacity_after_inserting(count);
    sizes.accounts += count;
    sizes.slots += capacity;
    sizes.table_bytes += ledger::AccountMap::table_bytes(capacity);
    sizes.table_footprint += ledger::AccountMap::table_footprint(capacity);
  }
  const auto [fewest, most] = std::minmax_element(per_shard.begin(), per_shard.end());
  sizes.fewest_per_map = *fewest;
  sizes.most_per_map = *most;
  return sizes;
}

void print_memory(const std::vector<MemoryPhase>& phases, const MemorySizes& sizes) {
  std::printf("\n%-32s %9s %9s %9s %12s %12s\n", "memory after (MiB)", "VmRSS", "RssFile", "VmHWM", "heap in use",
              "heap free");
  for (const MemoryPhase& p : phases) {
    std::printf("%-32s %9.1f %9.1f %9.1f %12.1f %12.1f\n", p.phase.c_str(), static_cast<double>(p.vm_rss) / MIB,
                static_cast<double>(p.rss_file) / MIB, static_cast<double>(p.vm_hwm) / MIB,
                static_cast<double>(p.heap_in_use) / MIB, static_cast<double>(p.heap_free) / MIB);
  }
  const auto array_line = [](const char* name, std::uint64_t count, std::size_t each) {
    std::printf("%s: %llu x %zu B = %.1f MiB\n", name, static_cast<unsigned long long>(count), each,
                static_cast<double>(count * each) / MIB);
  };
  array_line("transactions", sizes.transactions, sizeof(ledger::Transaction));
  array_line("outcome slots", sizes.outcome_slots, sizeof(ledger::TransactionOutcome));
  std::printf("accounts: %zu in %zu shard maps (%zu to %zu each); %zu slots of %zu B (Account %zu B) "
              "with metadata = %.1f MiB, %.1f MiB as mapped (large tables take whole huge pages)\n",
              sizes.accounts, ledger::SHARD_COUNT, sizes.fewest_per_map, sizes.most_per_map, sizes.slots,
              sizeof(ledger::AccountMap::Slot), sizeof(ledger::Account), static_cast<double>(sizes.table_bytes) / MIB,
              static_cast<double>(sizes.table_footprint) / MIB);
}

Json memory_json(const std::vector<MemoryPhase>& phases, const MemorySizes& sizes) {
  Json phase_list = Json::array();
  for (const MemoryPhase& p : phases) {
    phase_list.push_back({{"phase", p.phase},
                          {"vm_rss_bytes", p.vm_rss},
                          {"rss_file_bytes", p.rss_file},
                          {"vm_hwm_bytes", p.vm_hwm},
                          {"heap_in_use_bytes", p.heap_in_use},
                          {"heap_free_bytes", p.heap_free}});
  }
  const auto array_json = [](std::uint64_t count, std::size_t each) {
    return Json{{"count", count}, {"bytes_each", each}, {"bytes", count * each}};
  };
  return {{"phases", std::move(phase_list)},
          {"sizes",
           {{"transactions", array_json(sizes.transactions, sizeof(ledger::Transaction))},
            {"outcome_slots", array_json(sizes.outcome_slots, sizeof(ledger::TransactionOutcome))},
            {"accounts",
             {{"count", sizes.accounts},
              {"shard_maps", ledger::SHARD_COUNT},
              {"fewest_per_map", sizes.fewest_per_map},
              {"most_per_map", sizes.most_per_map},
              {"slots", sizes.slots},
              {"slot_bytes", sizeof(ledger::AccountMap::Slot)},
              {"account_bytes", sizeof(ledger::Account)},
              {"table_bytes", sizes.table_bytes},
              {"table_footprint_bytes", sizes.table_footprint}}}}}};
}

// ---- The runs ----------------------------------------------------------------

// What the options resolve to.
struct Setup {
  std::string backend;                // as the JSON names it
  bool backend_from_dispatch = true;  // no --backend
  ed::Backend generation_backend = ed::Backend::portable;
  ed::SigningBackend signing;         // empty: the dispatch's choice
  Verification verification = Verification::engine;
  ed::BatchVerifier verifier = ed::verify_batch;
};

const char* verification_name(Verification verification) {
  switch (verification) {
    case Verification::engine:
      return "engine";
    case Verification::libsodium:
      return "libsodium";
    case Verification::standin:
      return "standin";
  }
  return "";
}

// The setup for the options, or the status to exit with after the usage was
// printed.
std::variant<Setup, int> resolve(const Options& options) {
  Setup setup;
  if (!options.backend) {
    setup.generation_backend = ed::selected_backend();
    setup.backend = std::string(ed::backend_name(setup.generation_backend));
  } else if (*options.backend == LIBSODIUM) {
    setup.backend = *options.backend;
    setup.backend_from_dispatch = false;
    setup.generation_backend = ed::selected_backend();
    setup.verification = Verification::libsodium;
    setup.verifier = libsodium_verify;
  } else {
    const std::optional<ed::Backend> kind = ed::backend_named(*options.backend);
    if (!kind || !ed::supported(*kind)) {
      return usage(std::string(kind ? "unsupported" : "unknown") + " backend: " + *options.backend);
    }
    setup.backend = *options.backend;
    setup.backend_from_dispatch = false;
    setup.generation_backend = *kind;
    setup.signing = *kind;
    setup.verifier = VERIFIERS[static_cast<std::size_t>(*kind)];
  }
  if (options.standin_nanoseconds) {
    setup.verification = Verification::standin;
    standin_nanoseconds_per_signature = static_cast<std::int64_t>(*options.standin_nanoseconds);
    setup.verifier = verify_with_standin;
  }
  return setup;
}

struct RunFigures {
  torvel::main::ExecutionFigures execution;
  bool traced = false;
  std::vector<WorkerFigures> workers;
  Clock::duration counting{};
};

double per_unit_us(Clock::duration spent, std::uint64_t count) {
  return count == 0 ? 0.0 : seconds_of(spent) * 1e6 / static_cast<double>(count);
}

void print_run(int run, int runs, std::uint64_t transactions, const RunFigures& figures,
               std::optional<double> whole_run_seconds) {
  const auto& execution = figures.execution;
  std::printf("run %d of %d%s:\n", run, runs, figures.traced ? " (traced)" : "");
  std::printf("   Total Processed: %llu\n", static_cast<unsigned long long>(execution.success_count));
  std::printf("   Failed: %llu\n", static_cast<unsigned long long>(execution.failure_count));
  std::printf("   Duration: %ss\n", format_fixed(execution.elapsed_seconds, 3).c_str());
  if (whole_run_seconds) std::printf("   Whole run: %ss\n", format_fixed(*whole_run_seconds, 3).c_str());
  std::printf("   Average TPS: %s\n",
              format_fixed(torvel::main::throughput(transactions, execution.elapsed_seconds), 0).c_str());
  for (std::size_t w = 0; w < figures.workers.size(); ++w) {
    const WorkerFigures& worker = figures.workers[w];
    const Clock::duration application = worker.in_ranges - worker.verification;
    std::printf("   worker %zu: verification %.3fs, %llu signatures, %.3f us each; application %.3fs, "
                "%llu transfers in %llu ranges, %.3f us each\n",
                w, seconds_of(worker.verification), static_cast<unsigned long long>(worker.signatures),
                per_unit_us(worker.verification, worker.signatures), seconds_of(application),
                static_cast<unsigned long long>(worker.transfers), static_cast<unsigned long long>(worker.ranges),
                per_unit_us(application, worker.transfers));
  }
  std::printf("   counting: %.3f ms\n", seconds_of(figures.counting) * 1e3);
}

Json run_json(int run, std::uint64_t transactions, const RunFigures& figures) {
  Json workers = Json::array();
  for (std::size_t w = 0; w < figures.workers.size(); ++w) {
    const WorkerFigures& worker = figures.workers[w];
    workers.push_back({{"worker", w},
                       {"verification_seconds", seconds_of(worker.verification)},
                       {"signatures", worker.signatures},
                       {"verifier_calls", worker.verifier_calls},
                       {"application_seconds", seconds_of(worker.in_ranges - worker.verification)},
                       {"transfers", worker.transfers},
                       {"ranges", worker.ranges}});
  }
  const auto& execution = figures.execution;
  return {{"run", run},
          {"traced", figures.traced},
          {"duration_seconds", execution.elapsed_seconds},
          {"average_tps", torvel::main::throughput(transactions, execution.elapsed_seconds)},
          {"success_count", execution.success_count},
          {"failure_count", execution.failure_count},
          {"counting_seconds", seconds_of(figures.counting)},
          {"workers", std::move(workers)}};
}

// Opens `path` for writing, or says it cannot and returns nullopt.
std::optional<std::ofstream> open_output(const std::string& path) {
  std::ofstream out(path);
  if (!out) {
    std::fprintf(stderr, "instrumented_run: cannot write %s\n", path.c_str());
    return std::nullopt;
  }
  return out;
}

double seconds_since(const torvel::main::Instant& start) {
  return torvel::main::elapsed_between(start, torvel::main::monotonic_now()).to_seconds();
}

int run(const Options& options, const Setup& setup) {
  using namespace torvel::main;
  keep_freed_memory_for_reuse();
  // Both opened before any work, so a path that cannot be written costs no run.
  std::optional<std::ofstream> trace_file, json_file;
  if (options.trace_path && !(trace_file = open_output(*options.trace_path))) return 1;
  if (options.json_path && !(json_file = open_output(*options.json_path))) return 1;
  if (options.workers && !WorkerPool::use_worker_count(*options.workers)) {
    torvel::fatal(torvel::FatalKind::internal_fault, "the worker pool exists before the options are applied");
  }
  const std::uint64_t count = options.transactions.value_or(TRANSACTION_COUNT);
  const int runs = static_cast<int>(options.runs.value_or(1));
  const std::size_t worker_count = WorkerPool::instance().worker_count();
  chosen_verifier = setup.verifier;

  std::vector<MemoryPhase> memory;
  const auto measure = [&](std::string phase) {
    if (options.memory) memory.push_back(measure_memory(std::move(phase)));
  };
  measure("start");

  std::printf("instrumented run: backend %s%s, generation on %s, verification: %s; %zu workers, "
              "%llu transactions, %d run%s\n",
              setup.backend.c_str(), setup.backend_from_dispatch ? " (the dispatch's choice)" : "",
              std::string(ed::backend_name(setup.generation_backend)).c_str(),
              verification_name(setup.verification), worker_count, static_cast<unsigned long long>(count), runs,
              runs == 1 ? "" : "s");
  std::fflush(stdout);

  // The first run's runtime exists before generation, as in the program.
  const Instant whole_run_start = monotonic_now();
  auto first_runtime = std::make_unique<ledger::Runtime>();
  measure("run 1: runtime created");

  GenerationRecorder generation;
  const Instant generation_start = monotonic_now();
  const std::vector<ledger::Transaction> transactions = generate_transactions(count, setup.signing, &generation);
  const double generation_seconds = seconds_since(generation_start);
  measure("transactions generated");

  std::printf("   Generation: %ss\n", format_fixed(generation_seconds, 3).c_str());
  Json steps = Json::object();
  for (const auto& [step, name] : GENERATION_STEPS) {
    const GenerationRecorder::Step& sums = generation.step(step);
    std::printf("     %-11s %.3fs, %.3f us per transfer\n", name, seconds_of(sums.spent),
                per_unit_us(sums.spent, sums.transfers));
    steps[name] = {{"seconds", seconds_of(sums.spent)}, {"transfers", sums.transfers}};
  }

  double whole_run_seconds = 0;
  std::array<std::size_t, ledger::SHARD_COUNT> accounts_per_shard{};
  Json run_list = Json::array();
  bool any_failed = false;
  for (int run_number = 1; run_number <= runs; ++run_number) {
    const std::string label = "run " + std::to_string(run_number) + ": ";
    std::unique_ptr<ledger::Runtime> runtime = std::move(first_runtime);
    if (!runtime) {
      runtime = std::make_unique<ledger::Runtime>();
      measure(label + "runtime created");
    }
    std::vector<ledger::TransactionOutcome> outcomes(transactions.size());
    measure(label + "outcome slots allocated");

    SpanRecorder span(worker_count);
    span_in_progress = &span;
    std::unique_ptr<TimelineRecorder> timeline;
    if (trace_file && run_number == 1) timeline = std::make_unique<TimelineRecorder>(transactions);
    if (timeline) timeline->start_clock();
    RunFigures figures;
    figures.execution = execute_and_count(*runtime, transactions, outcomes, timed_verify, timeline.get(), &span);
    if (run_number == 1) whole_run_seconds = seconds_since(whole_run_start);
    span_in_progress = nullptr;
    measure(label + "after the timed span");

    figures.traced = timeline != nullptr;
    figures.counting = span.counting();
    for (std::size_t w = 0; w < worker_count; ++w) figures.workers.push_back(span.worker(w));
    any_failed = any_failed || figures.execution.failure_count != 0;
    const bool first = run_number == 1;
    print_run(run_number, runs, count, figures, first ? std::optional(whole_run_seconds) : std::nullopt);
    run_list.push_back(run_json(run_number, count, figures));

    if (timeline && !timeline->write(*trace_file, worker_count, figures.execution.elapsed_seconds)) {
      std::fprintf(stderr, "instrumented_run: cannot write %s\n", options.trace_path->c_str());
      return 1;
    }
    if (options.memory && run_number == 1) {
      runtime->for_each_account([&](std::size_t shard, const ledger::Address&, const ledger::Account&) {
        ++accounts_per_shard[shard];
      });
    }
  }

  Json document = {
      {"configuration",
       {{"backend", setup.backend},
        {"backend_from_dispatch", setup.backend_from_dispatch},
        {"generation_backend", std::string(ed::backend_name(setup.generation_backend))},
        {"verification", verification_name(setup.verification)},
        {"workers", worker_count},
        {"transactions", count},
        {"runs", runs},
        {"traced", options.trace_path.has_value()},
        {"memory", options.memory}}},
      {"generation", {{"seconds", generation_seconds}, {"steps", std::move(steps)}}},
      {"whole_run_seconds", whole_run_seconds},
      {"runs", std::move(run_list)}};
  if (options.standin_nanoseconds) {
    document["configuration"]["verify_standin_ns"] = *options.standin_nanoseconds;
  }
  if (options.memory) {
    // Sized after every phase is measured: the model maps allocate.
    const MemorySizes sizes = memory_sizes(count, accounts_per_shard);
    print_memory(memory, sizes);
    document["memory"] = memory_json(memory, sizes);
  }
  if (json_file && !(*json_file << document.dump(2) << '\n').flush()) {
    std::fprintf(stderr, "instrumented_run: cannot write %s\n", options.json_path->c_str());
    return 1;
  }
  if (std::fflush(stdout) != 0) return 1;
  return any_failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::variant<Options, int> parsed = parse_options(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Options& options = std::get<Options>(parsed);
  const std::variant<Setup, int> setup = resolve(options);
  if (const int* status = std::get_if<int>(&setup)) return *status;
  if (std::get<Setup>(setup).verification == Verification::libsodium && sodium_init() < 0) {
    std::fprintf(stderr, "instrumented_run: libsodium could not be initialised\n");
    return 1;
  }
  return run(options, std::get<Setup>(setup));
}
