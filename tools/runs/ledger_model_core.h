// A discrete-event model of the stress run's parallel execution phase: reads
// the traces `instrumented_run --trace` writes, turns them into per-transfer
// costs, and replays Runtime::process_batch on N simulated workers (a FIFO
// queue of ranges, chunked verification, try-locks with verification ahead
// up to the runtime's limit, blocking in shard order with a hand-over
// latency, a wait for two locks spinning on both before it falls back to
// shard order, and map growth steps under the lock at each shard's insertion
// thresholds), to predict the span and throughput at worker counts that
// cannot be measured here.
//
// Used by tools/runs/ledger_model.cc and by the test suite.
//
// Thread-safety: no shared state; every function may run concurrently with
// any other on distinct arguments.
//
// Invariants: a parsed Trace covers [0, transactions) exactly once with
// ranges, with chunks and with transfer records, each chunk and transfer in
// a range of its own worker; a CostModel holds one TransferCosts per
// transfer index and thresholds in increasing insertion order; simulate()
// is a pure function of its arguments (equal times are ordered by the
// order in which they were scheduled, never by addresses or clocks).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ledger/runtime/runtime.h"
#include "support/shared_mutex.h"

namespace torvel::ledger_model {

using Nanoseconds = std::int64_t;

// ---- The trace -------------------------------------------------------------

// `range WORKER BEGIN END START_NS END_NS`: one process_batch call.
struct RangeRecord {
  std::size_t line;
  std::size_t worker;
  std::size_t begin;
  std::size_t end;
  Nanoseconds start_ns;
  Nanoseconds end_ns;
};

// `chunk WORKER FIRST COUNT START_NS VERIFY_START_NS END_NS`: one verified
// chunk, message building and key hashing first, then the batch verifier.
struct ChunkRecord {
  std::size_t line;
  std::size_t worker;
  std::size_t first;
  std::size_t count;
  Nanoseconds start_ns;
  Nanoseconds verify_start_ns;
  Nanoseconds end_ns;
};

// `transfer WORKER INDEX SENDER_SHARD RECIPIENT_SHARD BEGIN_NS PREPARED_NS
// LOCKED_NS RELEASED_NS FAILED_TRIES SENDER_GREW_TO RECIPIENT_GREW_TO
// PREPARED_TABLE`.
struct TransferRecord {
  std::size_t line;
  std::size_t worker;
  std::size_t index;
  std::size_t sender_shard;
  std::size_t recipient_shard;
  Nanoseconds begin_ns;
  Nanoseconds prepared_ns;
  Nanoseconds locked_ns;
  Nanoseconds released_ns;
  std::uint64_t failed_tries;
  std::size_t sender_grew_to;     // new capacity in slots, or 0
  std::size_t recipient_grew_to;  // new capacity in slots, or 0
  std::size_t prepared_table;     // a next table prepared before locking: its capacity, or 0
};

struct Trace {
  std::string source;  // the name errors and reports give it
  std::size_t workers = 0;
  std::size_t transactions = 0;
  std::size_t verify_chunk = 0;
  Nanoseconds span_ns = 0;
  // `clock_read_ns X`, optional: what one clock reading costs; every traced
  // interval includes about one. 0 when not given.
  double clock_read_ns = 0;
  std::vector<RangeRecord> ranges;        // sorted by begin
  std::vector<ChunkRecord> chunks;        // sorted by first
  std::vector<TransferRecord> transfers;  // indexed by transfer index
};

// A malformed trace; what() reads "SOURCE:LINE: what is wrong", or
// "SOURCE: what is wrong" for a fault of the whole trace (a missing header
// line, a transfer no record covers).
class TraceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a whole trace and checks it: every header line once (clock_read_ns
// at most once, a non-negative number), every other field an integer, times in order within each record, workers, indices and shards
// in bounds, verify_chunk equal to the runtime's VERIFY_CHUNK, the coverage
// the invariants above state, and each transfer's FAILED_TRIES (the failed
// tries followed by a chunk verified ahead) equal to the number of its
// worker's chunks between its BEGIN_NS and PREPARED_NS. Throws TraceError.
Trace parse_trace(std::istream& input, const std::string& source);
// parse_trace on the file at `path` (its source name); TraceError also when
// the file cannot be read.
Trace read_trace_file(const std::string& path);

// ---- Costs -----------------------------------------------------------------

// What one transfer costs its worker outside any wait.
struct TransferCosts {
  Nanoseconds pre_lock_ns;  // BEGIN to PREPARED minus the chunks verified ahead
  Nanoseconds hold_ns;      // RELEASED - LOCKED without a growth step
  Nanoseconds after_ns;     // RELEASED to the worker's next record (or range end)
  Nanoseconds prepare_ns;   // its share of its chunk's message building and hashing
  bool prepared_table;      // pre_lock_ns includes preparing a map's next table
  std::uint8_t sender_shard;
  std::uint8_t recipient_shard;
};

// The insertion into a shard (1 for its first) that grows its map to
// `capacity` slots.
struct GrowthThreshold {
  std::size_t insertion;
  std::size_t capacity;
};

struct CostModel {
  std::size_t transactions = 0;
  std::vector<TransferCosts> transfers;  // by transfer index
  // The batch verifier's time per signature: the traces' mean.
  double verify_ns_per_signature = 0;
  // A lock acquisition that does not wait: the median LOCKED - PREPARED of
  // the transfers whose first try succeeded.
  Nanoseconds acquire_ns = 0;
  // What a growth step to each capacity adds to a hold: the median, over the
  // transfers that grew a map to it, of their hold minus the median hold of
  // transfers that grew none (shared equally when two maps grew at once).
  std::map<std::size_t, Nanoseconds> growth_extra_ns;
  // Per shard, in increasing insertion order; derived by counting the
  // insertions in LOCKED_NS order (the sender's first), a growth placed at
  // the first insertion of the transfer that recorded it.
  std::array<std::vector<GrowthThreshold>, ledger::SHARD_COUNT> thresholds;
  // When each worker takes its first range, earliest first; a simulated
  // worker beyond the list starts with the last.
  std::vector<Nanoseconds> worker_start_ns;
  Nanoseconds range_handout_ns = 0;  // median gap between a worker's ranges
  Nanoseconds range_entry_ns = 0;    // median from a range's start to its first chunk
  Nanoseconds tail_ns = 0;           // from the last range's end to the end of the span
};

// A transfer's traced cost this long is taken for the machine taking the
// core away (these are shared 2-core VMs), not for work: nothing a transfer
// does outside a growth step takes a millisecond (preparing a 2 MiB table
// outside the lock takes a quarter of one to a few in a process's first
// run, and is recognised by the trace's PREPARED_TABLE).
inline constexpr Nanoseconds PREEMPTION_NS = 1'000'000;

// The costs one trace shows, without the tracing's own cost: one clock
// reading (the trace's clock_read_ns) is taken out of each transfer's
// pre-lock, hold and after time and out of the lock acquisition. A pre-lock
// (unless it prepared a table), hold or after time of PREEMPTION_NS or more
// is replaced by the median of its kind. Assumes each transfer inserts two
// new accounts.
CostModel extract_costs(const Trace& trace);

// One model from several traces of the same transaction count: each
// transfer index takes its costs and shards from one trace picked by a
// generator seeded with `seed`; the scalar costs, worker starts and growth
// extras are the traces' means, each shard's threshold for a capacity the
// smallest any trace shows. A single model is returned as it is. Throws
// std::invalid_argument on no models or different transaction counts.
CostModel combine_costs(std::span<const CostModel> models, std::uint64_t seed);

// Means over the transfers, for the report.
struct CostSummary {
  double pre_lock_ns = 0;
  double hold_ns = 0;
  double after_ns = 0;
  double prepare_ns = 0;
};
CostSummary summarize(const CostModel& costs);

// ---- Simulation ------------------------------------------------------------

using IndexRange = std::pair<std::size_t, std::size_t>;  // [begin, end)
// The ranges, in the order idle workers take them, that a pool of `workers`
// runs for_each_range(count, granule, ...) over (WorkerPool::plan_ranges).
using RangePlanner = std::function<std::vector<IndexRange>(std::size_t count, std::size_t granule,
                                                           std::size_t workers)>;

// Ranges of exactly `chunks_per_range` granules (the last one shorter),
// whatever the worker count. Throws std::invalid_argument on 0.
RangePlanner fixed_chunk_ranges(std::size_t chunks_per_range);

struct SimulationParameters {
  std::size_t workers = 1;
  double verify_ns_per_signature = 0;
  // From a release to the moment the first blocked waiter holds the lock;
  // no try-lock can take the lock in between.
  Nanoseconds handover_ns = 300;
  // A transfer that must wait for two locks looks at both this often while
  // it spins (holding neither), for up to pair_spin_limit_ns, then waits in
  // shard order (lock_pair).
  Nanoseconds pair_poll_ns = 100;
  Nanoseconds pair_spin_limit_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(WAIT_SPIN_LIMIT).count();
  RangePlanner plan_ranges;
};

struct SimulationResult {
  std::size_t workers = 0;
  std::size_t transactions = 0;
  Nanoseconds span_ns = 0;
  Nanoseconds worker_time_ns = 0;     // summed over the simulated ranges, start to end
  Nanoseconds verify_time_ns = 0;     // in the batch verifier
  Nanoseconds lock_wait_ns = 0;       // blocked, from the blocking call to the last lock held
  Nanoseconds total_hold_ns = 0;      // LOCKED to RELEASED, summed
  Nanoseconds longest_hold_ns = 0;
  std::uint64_t failed_tries = 0;
  std::uint64_t blocked_transfers = 0;  // transfers that ended up waiting in lock()
  std::uint64_t chunks_ahead = 0;       // chunks verified after a failed try
  std::size_t largest_lead = 0;         // most transfers verified ahead of the next one applied
  std::uint64_t growth_steps = 0;
};

// Runs process_batch's logic on parameters.workers simulated workers over
// the ranges parameters.plan_ranges gives. Throws std::invalid_argument on
// no workers, no planner or ranges that do not cover [0, transactions) in
// whole chunks.
SimulationResult simulate(const CostModel& costs, const SimulationParameters& parameters);

// transactions per second of a result.
double throughput(const SimulationResult& result);
// throughput(at_n) / (at_n.workers * throughput(single)).
double efficiency(const SimulationResult& at_n, const SimulationResult& single);

// ---- The trace's own figures, for validation ---------------------------------

struct TracedFigures {
  Nanoseconds span_ns = 0;
  double throughput = 0;          // transactions per second over span_ns
  Nanoseconds worker_time_ns = 0; // summed over the ranges, START to END
  Nanoseconds verify_time_ns = 0; // summed over the chunks, VERIFY_START to END
  std::uint64_t failed_tries = 0;  // summed FAILED_TRIES: chunks verified ahead
};
TracedFigures traced_figures(const Trace& trace);

// (worker time - verification time) / transactions, in ns: the work per
// transfer that is not signature verification, waits included.
double rest_per_transfer_ns(Nanoseconds worker_time_ns, Nanoseconds verify_time_ns, std::size_t transactions);

// Whether the trace's ranges are exactly those `planner` gives for its
// transaction count, chunk and worker count.
bool ranges_match_plan(const Trace& trace, const RangePlanner& planner);

}  // namespace torvel::ledger_model
