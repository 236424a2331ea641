/*
 * Turns the trace of a real run into costs and replays them in a discrete-event simulation at
 * another worker count. Parsing comes first: parse_trace reads the records, sorts them and checks
 * that ranges, chunks and transfers fit together, and the later steps rely on that without testing
 * again. extract_costs then reduces a trace to costs per transfer plus shared figures such as the
 * hand-out time, and combine_costs merges several such models into one. Simulator runs each worker
 * as a small state machine whose steps are events in one queue, with shard locks as the state the
 * workers share. The remaining functions derive comparable figures from a simulated result and
 * from a trace.
 */
#include "ledger_model_core.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <fstream>
#include <limits>
#include <optional>
#include <queue>
#include <random>
#include <string_view>

namespace torvel::ledger_model {
namespace {

// Comes from the runtime so that simulated chunk boundaries are those of real runs; parse_trace
// rejects a trace recorded with another chunk size.
constexpr std::size_t CHUNK = ledger::Runtime::VERIFY_CHUNK;
// Bounds how many transfers past the next one to apply may already be verified; attempt() tests it
// before verifying another chunk.
constexpr std::size_t AHEAD_LIMIT = ledger::Runtime::VERIFY_AHEAD_LIMIT;

// ---- Parsing ----------------------------------------------------------------

class LineParser {
 public:
  // Keeps a reference to `source` and views into the text of the line, so a parser must not
  // outlive either. parse_trace makes one per line and drops it before reading the next.
  LineParser(const std::string& source, std::size_t line, std::vector<std::string_view> fields)
      : source_(source), line_(line), fields_(std::move(fields)) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw TraceError(source_ + ":" + std::to_string(line_) + ": " + what);
  }

  // Checks that the record has exactly one field per name.
  void expect_fields(std::initializer_list<const char*> names) {
    // The names are kept for the messages of count(), time() and number(), which look them up by
    // position, so this call has to come before any of those.
    names_.assign(names.begin(), names.end());
    // The record's own name is the first field and is not counted. There is at least that one,
    // since parse_trace skips blank lines before making a parser; otherwise the subtraction would
    // wrap.
    if (fields_.size() - 1 != names_.size()) {
      fail("'" + std::string(fields_[0]) + "' takes " + std::to_string(names_.size()) + " field(s), found " +
           std::to_string(fields_.size() - 1));
    }
  }

  // Field `position` (from 0, after the record's name) as a non-negative integer.
  std::uint64_t count(std::size_t position) const {
    const std::string_view text = fields_[position + 1];
    std::uint64_t value = 0;
    // For an unsigned type from_chars accepts neither a sign nor leading blanks, so "-1" is an
    // error here instead of wrapping to a huge count.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: a value too large for the type sets the error, while "12x" parses as
    // 12 without one and is caught by the unread "x".
    if (error != std::errc() || end != text.data() + text.size()) {
      fail(std::string(names_[position]) + " of '" + std::string(fields_[0]) +
           "' is not a non-negative integer: '" + std::string(text) + "'");
    }
    return value;
  }

  // Field `position` as a time in nanoseconds.
  Nanoseconds time(std::size_t position) const {
    const std::string_view text = fields_[position + 1];
    Nanoseconds value = 0;
    // A minus sign is accepted here, unlike in count(). What the callers check is the order of a
    // record's times, not their sign.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
      fail(std::string(names_[position]) + " of '" + std::string(fields_[0]) + "' is not an integer: '" +
           std::string(text) + "'");
    }
    return value;
  }

  // Field `position` as a non-negative finite number.
  double number(std::size_t position) const {
    const std::string_view text = fields_[position + 1];
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reads "inf" and "nan" as numbers, so they have to be refused separately. Writing
    // the comparison as !(value >= 0) makes it hold for a NaN too.
    if (error != std::errc() || end != text.data() + text.size() || !(value >= 0) || !std::isfinite(value)) {
      fail(std::string(names_[position]) + " of '" + std::string(fields_[0]) + "' is not a non-negative number: '" +
           std::string(text) + "'");
    }
    return value;
  }

  std::size_t line() const { return line_; }

 private:
  const std::string& source_;
  std::size_t line_;
  std::vector<std::string_view> fields_;
  std::vector<const char*> names_;
};

// The whitespace-separated fields of a line.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t position = 0;
  while (true) {
    // Counting the carriage return as a blank lets files with CRLF endings parse like any others.
    // A line of nothing but blanks gives an empty vector.
    position = text.find_first_not_of(" \t\r", position);
    if (position == std::string_view::npos) return fields;
    // The last field has no blank after it, so the search returns npos, which the minimum turns
    // into the end of the text.
    const std::size_t end = std::min(text.find_first_of(" \t\r", position), text.size());
    fields.push_back(text.substr(position, end - position));
    position = end;
  }
}

// The line serves as the "given" flag as well as the place to report, which works because
// parse_trace counts lines from 1.
struct HeaderValue {
  std::uint64_t value = 0;
  std::size_t line = 0;  // 0: not given
};

// For checks made once the whole input is read, when the LineParser of the record is gone and its
// stored line is what remains.
[[noreturn]] void fail_at(const std::string& source, std::size_t line, const std::string& what) {
  throw TraceError(source + ":" + std::to_string(line) + ": " + what);
}

// For faults that belong to no single record, such as a gap that no range covers.
[[noreturn]] void fail_trace(const std::string& source, const std::string& what) {
  throw TraceError(source + ": " + what);
}

// "[begin, end)".
std::string interval(std::size_t begin, std::size_t end) {
  return "[" + std::to_string(begin) + ", " + std::to_string(end) + ")";
}

// Fails unless the named times are in non-decreasing order.
void check_time_order(const LineParser& parser, std::initializer_list<std::pair<const char*, Nanoseconds>> times) {
  // Compares neighbours, so the message names the first pair out of order. Equal times pass, as
  // two clock readings may coincide. The list must not be empty, because the scan starts at its
  // second entry.
  const auto* previous = times.begin();
  for (const auto* current = previous + 1; current != times.end(); previous = current++) {
    if (current->second < previous->second) {
      parser.fail(std::string(current->first) + " " + std::to_string(current->second) + " is before " +
                  previous->first + " " + std::to_string(previous->second));
    }
  }
}

// The range holding transfer `index`; ranges sorted by begin and covering it.
const RangeRecord& range_of(const std::vector<RangeRecord>& ranges, std::size_t index) {
  // Finds the first range that begins after `index` and steps back one. With ranges [0, 40) and
  // [40, 60), index 40 finds no later range and steps back to [40, 60). The step back needs a
  // range that begins at 0, which check_ranges establishes, so it must have run before.
  const auto after = std::upper_bound(ranges.begin(), ranges.end(), index,
                                      [](std::size_t value, const RangeRecord& range) { return value < range.begin; });
  return *std::prev(after);
}

// The chunk starting at transfer `first`, if any; chunks sorted by first.
const ChunkRecord* chunk_starting_at(const std::vector<ChunkRecord>& chunks, std::size_t first) {
  // lower_bound gives the first chunk at or after `first`, which may be a later one, hence the
  // test for equality. The pointer leads into `chunks` and is valid as long as that vector is
  // unchanged.
  const auto found = std::lower_bound(chunks.begin(), chunks.end(), first,
                                      [](const ChunkRecord& chunk, std::size_t value) { return chunk.first < value; });
  return found != chunks.end() && found->first == first ? &*found : nullptr;
}

// Each worker's chunks in time order, to find those inside an interval.
class WorkerChunks {
 public:
  // Holds pointers to the trace's chunks, so the trace must stay alive and unchanged. Worker
  // numbers index the vectors directly and must already be checked against the worker count.
  explicit WorkerChunks(const Trace& trace) : by_worker_(trace.workers), elapsed_(trace.workers) {
    for (const ChunkRecord& chunk : trace.chunks) by_worker_[chunk.worker].push_back(&chunk);
    for (std::size_t worker = 0; worker < trace.workers; ++worker) {
      auto& chunks = by_worker_[worker];
      std::sort(chunks.begin(), chunks.end(),
                [](const ChunkRecord* a, const ChunkRecord* b) { return a->start_ns < b->start_ns; });
      // The leading zero makes elapsed_[worker][i] the time of the first i chunks. Durations 5 and
      // 7 give 0, 5, 12, so the second chunk alone is 12 - 5 = 7.
      elapsed_[worker].push_back(0);
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Rejecting overlaps also puts the end times in order, which the search by end time in
        // inside() depends on. A chunk may start at the very moment the previous one ends.
        if (i > 0 && chunks[i]->start_ns < chunks[i - 1]->end_ns) {
          fail_at(trace.source, chunks[i]->line,
                  "chunk overlaps in time the chunk on line " + std::to_string(chunks[i - 1]->line) +
                      " of the same worker");
        }
        elapsed_[worker].push_back(elapsed_[worker].back() + chunks[i]->end_ns - chunks[i]->start_ns);
      }
    }
  }

  struct Inside {
    std::size_t count;
    Nanoseconds elapsed_ns;
  };
  // The chunks of `worker` that start at or after `begin` and end by `end`.
  Inside inside(std::size_t worker, Nanoseconds begin, Nanoseconds end) const {
    // Two binary searches and one subtraction of prefix sums. With chunks at 0-10, 12-20 and
    // 25-40, the interval from 11 to 30 starts at the second chunk and stops before the third,
    // giving a count of 1 and 8 ns.
    const auto& chunks = by_worker_[worker];
    const auto first = std::lower_bound(chunks.begin(), chunks.end(), begin,
                                        [](const ChunkRecord* chunk, Nanoseconds t) { return chunk->start_ns < t; });
    // Searching from `first` onwards keeps `last` from landing before it, so the count below
    // cannot wrap when no chunk fits.
    const auto last = std::upper_bound(first, chunks.end(), end,
                                       [](Nanoseconds t, const ChunkRecord* chunk) { return t < chunk->end_ns; });
    const std::size_t from = static_cast<std::size_t>(first - chunks.begin());
    const std::size_t to = static_cast<std::size_t>(last - chunks.begin());
    return {to - from, elapsed_[worker][to] - elapsed_[worker][from]};
  }

 private:
  std::vector<std::vector<const ChunkRecord*>> by_worker_;
  std::vector<std::vector<Nanoseconds>> elapsed_;  // prefix sums of durations
};

// Ranges, sorted by begin, cover [0, transactions) once.
void check_ranges(const Trace& trace) {
  // `covered` is the end of the previous range, so each range has to begin exactly there: lower is
  // an overlap, higher a gap. It starts at 0, so the first range cannot overlap and the look at
  // the record before is valid.
  std::size_t covered = 0;
  for (std::size_t i = 0; i < trace.ranges.size(); ++i) {
    const RangeRecord& range = trace.ranges[i];
    if (range.begin < covered) {
      fail_at(trace.source, range.line,
              "range " + interval(range.begin, range.end) + " overlaps the range on line " +
                  std::to_string(trace.ranges[i - 1].line));
    }
    if (range.begin > covered) fail_trace(trace.source, "no range covers transfers " + interval(covered, range.begin));
    covered = range.end;
  }
  // Catches a gap at the end, and also a trace without any range, since there is at least one
  // transfer.
  if (covered < trace.transactions) {
    fail_trace(trace.source, "no range covers transfers " + interval(covered, trace.transactions));
  }
}

// Chunks, sorted by first, cover [0, transactions) once, each inside a
// range of its own worker, in time too.
void check_chunks(const Trace& trace) {
  // The same walk as in check_ranges, with each chunk also compared to the range it starts in.
  std::size_t covered = 0;
  for (std::size_t i = 0; i < trace.chunks.size(); ++i) {
    const ChunkRecord& chunk = trace.chunks[i];
    const std::size_t end = chunk.first + chunk.count;
    if (chunk.first < covered) {
      fail_at(trace.source, chunk.line,
              "chunk " + interval(chunk.first, end) + " overlaps the chunk on line " +
                  std::to_string(trace.chunks[i - 1].line));
    }
    if (chunk.first > covered) fail_trace(trace.source, "no chunk verifies transfers " + interval(covered, chunk.first));
    covered = end;
    // Relies on check_ranges having passed, as range_of needs ranges without gaps. The chunk's
    // start lies in this range by construction, so the test of its end is enough to keep it
    // inside.
    const RangeRecord& range = range_of(trace.ranges, chunk.first);
    if (end > range.end) {
      fail_at(trace.source, chunk.line,
              "chunk " + interval(chunk.first, end) + " runs past the range on line " + std::to_string(range.line));
    }
    if (chunk.worker != range.worker) {
      fail_at(trace.source, chunk.line,
              "chunk by worker " + std::to_string(chunk.worker) + " in the range of worker " +
                  std::to_string(range.worker) + " (line " + std::to_string(range.line) + ")");
    }
    if (chunk.start_ns < range.start_ns || chunk.end_ns > range.end_ns) {
      fail_at(trace.source, chunk.line, "chunk outside the times of its range (line " + std::to_string(range.line) + ")");
    }
  }
  if (covered < trace.transactions) {
    fail_trace(trace.source, "no chunk verifies transfers " + interval(covered, trace.transactions));
  }
}

// Each transfer in a range of its own worker, in time too, with one chunk
// verified ahead per failed try.
void check_transfers(const Trace& trace) {
  // Building this also rejects a trace in which chunks of one worker overlap in time.
  const WorkerChunks chunks(trace);
  for (const TransferRecord& transfer : trace.transfers) {
    const RangeRecord& range = range_of(trace.ranges, transfer.index);
    if (transfer.worker != range.worker) {
      fail_at(trace.source, transfer.line,
              "transfer by worker " + std::to_string(transfer.worker) + " in the range of worker " +
                  std::to_string(range.worker) + " (line " + std::to_string(range.line) + ")");
    }
    if (transfer.begin_ns < range.start_ns || transfer.released_ns > range.end_ns) {
      fail_at(trace.source, transfer.line,
              "transfer outside the times of its range (line " + std::to_string(range.line) + ")");
    }
    // A worker whose try for the locks fails verifies one more chunk and tries again, all before
    // PREPARED_NS, so both counts must agree. extract_costs takes these same chunks out of the
    // time before the lock, which would be wrong if they did not.
    const std::size_t ahead = chunks.inside(transfer.worker, transfer.begin_ns, transfer.prepared_ns).count;
    if (transfer.failed_tries != ahead) {
      fail_at(trace.source, transfer.line,
              std::to_string(transfer.failed_tries) + " failed tries, but " + std::to_string(ahead) +
                  " chunk(s) of its worker between BEGIN_NS and PREPARED_NS");
    }
  }
}

// ---- Costs ------------------------------------------------------------------

// The lower median; 0 for no values.
Nanoseconds median(std::vector<Nanoseconds> values) {
  // Takes the lower of the two middle values, so the result is one that was measured: 1, 3, 5, 9
  // gives index (4 - 1) / 2 = 1, which is 3. nth_element reorders the values, hence the parameter
  // by value.
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The maps a transfer grew, as (shard, capacity); one map when both
// accounts are in the same shard.
std::vector<std::pair<std::size_t, std::size_t>> growths_of(const TransferRecord& transfer) {
  std::vector<std::pair<std::size_t, std::size_t>> growths;
  // Both insertions go into one map here, so the larger capacity stands for the pair and the
  // growth is counted once. A capacity of 0 means that side did not grow its map.
  if (transfer.sender_shard == transfer.recipient_shard) {
    const std::size_t capacity = std::max(transfer.sender_grew_to, transfer.recipient_grew_to);
    if (capacity != 0) growths.emplace_back(transfer.sender_shard, capacity);
    return growths;
  }
  if (transfer.sender_grew_to != 0) growths.emplace_back(transfer.sender_shard, transfer.sender_grew_to);
  if (transfer.recipient_grew_to != 0) growths.emplace_back(transfer.recipient_shard, transfer.recipient_grew_to);
  return growths;
}

// The rounded mean; 0 for no values.
Nanoseconds mean_of(const std::vector<Nanoseconds>& values) {
  // Halves round away from zero, so the mean of 1 and 2 is 2.
  if (values.empty()) return 0;
  long double sum = 0;
  for (const Nanoseconds value : values) sum += static_cast<long double>(value);
  return static_cast<Nanoseconds>(std::llround(sum / static_cast<long double>(values.size())));
}

// ---- Simulation -------------------------------------------------------------

constexpr std::size_t NO_WORKER = std::numeric_limits<std::size_t>::max();

// One run of the model: the workers' loops as state machines driven by a
// queue of timed events.
class Simulator {
 public:
  // Keeps references to both arguments, so they must outlive the run. prepare_prefix_[i] is the
  // preparation of all transfers before i, which lets verify_chunk get a chunk's preparation with
  // one subtraction.
  Simulator(const CostModel& costs, const SimulationParameters& parameters)
      : costs_(costs), parameters_(parameters), workers_(parameters.workers) {
    prepare_prefix_.push_back(0);
    for (const TransferCosts& transfer : costs.transfers) {
      prepare_prefix_.push_back(prepare_prefix_.back() + transfer.prepare_ns);
    }
    // Ranges are queued in the order the planner returned them, which is the order in which idle
    // workers receive them.
    for (const IndexRange& range : planned_ranges()) range_queue_.push_back(range);
    result_.workers = parameters.workers;
    result_.transactions = costs.transactions;
  }

  // Starts every worker at its start time and runs the events out.
  SimulationResult run() {
    for (std::size_t worker = 0; worker < workers_.size(); ++worker) {
      const auto& starts = costs_.worker_start_ns;
      // With more workers than the trace has start times, the rest start at the last one: starts 0
      // and 40 with four workers give 0, 40, 40, 40. Without any start times all begin at 0.
      const Nanoseconds start = starts.empty() ? 0 : starts[std::min(worker, starts.size() - 1)];
      schedule(start, worker, EventKind::take_range);
    }
    // A worker has at most one pending event, and none while it queues on a lock, when a release
    // by another worker schedules its next one. Locks are waited for in shard order, so workers
    // cannot wait for each other in a circle and the queue empties once all have finished.
    while (!events_.empty()) {
      const Event event = events_.top();
      events_.pop();
      switch (event.kind) {
        case EventKind::take_range: take_range(event.worker, event.time); break;
        case EventKind::attempt: attempt(event.worker, event.time); break;
        case EventKind::pair_poll: pair_poll(event.worker, event.time); break;
        case EventKind::release: release(event.worker, event.time); break;
        case EventKind::granted: granted(event.worker, event.time); break;
      }
    }
    // The phase ends with the slowest worker; the tail is what the trace shows between the last
    // range's end and the end of the span.
    Nanoseconds last_finish = 0;
    for (const Worker& worker : workers_) last_finish = std::max(last_finish, worker.finish);
    result_.span_ns = last_finish + costs_.tail_ns;
    return result_;
  }

 private:
  enum class EventKind : std::uint8_t { take_range, attempt, pair_poll, release, granted };
  struct Event {
    Nanoseconds time;
    std::uint64_t sequence;  // ties go to the earlier scheduled
    std::size_t worker;
    EventKind kind;
    // Inverted for std::priority_queue, which with std::greater puts the smallest event on top. Of
    // two events at time 5 with sequences 3 and 1, the one with 1 runs first, so equal times do
    // not make the outcome depend on the heap's layout.
    bool operator>(const Event& other) const {
      return time != other.time ? time > other.time : sequence > other.sequence;
    }
  };

  // All a worker carries from one event to its next. Within a range, next <= verified <= range_end
  // holds throughout.
  struct Worker {
    bool started = false;  // has taken a range
    std::size_t range_end = 0;
    std::size_t next = 0;      // the transfer to apply next
    std::size_t verified = 0;  // transfers [range begin, verified) verified
    Nanoseconds range_start = 0;
    Nanoseconds blocked_since = 0;  // start of the current wait for locks
    std::array<std::size_t, 2> shards{};  // the next transfer's locks, in shard order
    std::size_t shard_count = 0;
    std::size_t locks_held = 0;
    Nanoseconds finish = 0;
  };

  // A lock is free, owned, or on its way to a waiter. A lock with waiters is never free, because
  // release() moves it straight to the handing-over state, so newcomers cannot overtake the queue.
  struct ShardLock {
    std::size_t owner = NO_WORKER;
    bool handing_over = false;  // released to the first waiter, who does not hold it yet
    std::deque<std::size_t> waiters;
    bool is_free() const { return owner == NO_WORKER && !handing_over; }
  };

  // The planner's ranges, checked to cover the transfers in whole chunks.
  std::vector<IndexRange> planned_ranges() const {
    if (parameters_.workers == 0) throw std::invalid_argument("simulate: no workers");
    if (!parameters_.plan_ranges) throw std::invalid_argument("simulate: no range planner");
    std::vector<IndexRange> ranges = parameters_.plan_ranges(costs_.transactions, CHUNK, parameters_.workers);
    // The check needs the ranges sorted, but the hand-out order is part of the plan, so a copy is
    // sorted and the original returned.
    std::vector<IndexRange> sorted = ranges;
    std::sort(sorted.begin(), sorted.end());
    std::size_t covered = 0;
    for (const auto& [begin, end] : sorted) {
      // Comparing with `covered` finds gaps and overlaps alike. Ranges must start and end on chunk
      // boundaries because verify_chunk cuts chunks from a range's start; the end of the last
      // transfer is the one exception.
      if (begin != covered || end <= begin || begin % CHUNK != 0 ||
          (end % CHUNK != 0 && end != costs_.transactions)) {
        throw std::invalid_argument("simulate: the planned ranges do not cover the transfers in whole chunks");
      }
      covered = end;
    }
    if (covered != costs_.transactions) {
      throw std::invalid_argument("simulate: the planned ranges do not cover the transfers in whole chunks");
    }
    return ranges;
  }

  // Resumes `worker` at `time` with the step `kind`.
  void schedule(Nanoseconds time, std::size_t worker, EventKind kind) {
    // The sequence number records the order of scheduling, which settles ties between events at
    // the same time.
    events_.push(Event{time, next_sequence_++, worker, kind});
  }

  // Verifies the worker's next chunk; returns how long it took.
  Nanoseconds verify_chunk(Worker& worker) {
    // The last chunk of a range may be short; verification does not run on into the next range,
    // which may go to another worker.
    const std::size_t count = std::min(CHUNK, worker.range_end - worker.verified);
    // Rounded once for the chunk, not per signature: 3 signatures at 10.4 ns cost 31 ns, where
    // rounding each would give 30.
    const Nanoseconds verify_ns =
        std::llround(static_cast<double>(count) * parameters_.verify_ns_per_signature);
    const Nanoseconds elapsed = prepare_prefix_[worker.verified + count] - prepare_prefix_[worker.verified] + verify_ns;
    worker.verified += count;
    // Counts verification without the preparation, as traced_figures does for the trace, so that
    // the two can be compared.
    result_.verify_time_ns += verify_ns;
    return elapsed;
  }

  // Runs the worker's loop from `now` up to its next lock attempt or the end
  // of its range.
  void advance(std::size_t index, Nanoseconds now) {
    // Time passes in the local `now` while the worker needs nothing shared; an event is scheduled
    // at the first point where other workers matter, the range queue or a lock.
    Worker& worker = workers_[index];
    while (true) {
      if (worker.next == worker.range_end) {
        // Measured from the start of the range, so the time to fetch ranges stays out, as it does
        // in the traced ranges.
        result_.worker_time_ns += now - worker.range_start;
        schedule(now, index, EventKind::take_range);
        return;
      }
      // Nothing verified is left to apply. After this chunk `next` is below `verified`, so the
      // following pass reaches the lock attempt.
      if (worker.next == worker.verified) {
        now += verify_chunk(worker);
        continue;
      }
      const TransferCosts& transfer = costs_.transfers[worker.next];
      // The lower shard goes first, and acquire_in_order follows that order. If workers waited for
      // pairs in differing orders, two of them could each hold the lock the other needs. When both
      // accounts share a shard, the second entry is a duplicate that shard_count leaves out.
      worker.shards = {std::min(transfer.sender_shard, transfer.recipient_shard),
                       std::max(transfer.sender_shard, transfer.recipient_shard)};
      worker.shard_count = transfer.sender_shard == transfer.recipient_shard ? 1 : 2;
      worker.locks_held = 0;
      schedule(now + transfer.pre_lock_ns, index, EventKind::attempt);
      return;
    }
  }

  // An idle worker takes the next range from the queue, or finishes.
  void take_range(std::size_t index, Nanoseconds now) {
    Worker& worker = workers_[index];
    if (range_queue_.empty()) {
      worker.finish = now;
      return;
    }
    const auto [begin, end] = range_queue_.front();
    range_queue_.pop_front();
    // The hand-out time applies between two ranges of a worker; the start time of its first range
    // already includes getting there.
    const Nanoseconds start = worker.started ? now + costs_.range_handout_ns : now;
    worker.started = true;
    worker.range_start = start;
    worker.next = worker.verified = begin;
    worker.range_end = end;
    // Entry time is added after range_start is set, because it was measured inside the range, from
    // its start to its first chunk.
    advance(index, start + costs_.range_entry_ns);
  }

  // A try-lock of every shard the next transfer needs; on failure, verifies
  // ahead while the limit allows, else blocks.
  void attempt(std::size_t index, Nanoseconds now) {
    Worker& worker = workers_[index];
    // All or nothing: if one of two shards is taken, the worker holds neither and does not keep
    // others off the free one.
    const bool all_free = std::all_of(worker.shards.begin(), worker.shards.begin() + worker.shard_count,
                                      [&](std::size_t shard) { return locks_[shard].is_free(); });
    if (all_free) {
      for (std::size_t i = 0; i < worker.shard_count; ++i) locks_[worker.shards[i]].owner = index;
      worker.locks_held = worker.shard_count;
      start_hold(index, now);
      return;
    }
    ++result_.failed_tries;
    // Asks whether a full chunk more stays within the limit, even where the range's last chunk is
    // shorter. If the limit were two chunks, a worker one chunk ahead could verify another, but
    // not one that is a single transfer further on.
    if (worker.verified < worker.range_end && worker.verified + CHUNK <= worker.next + AHEAD_LIMIT) {
      // The next try happens when this chunk is done, so a lock released meanwhile is noticed only
      // then.
      now += verify_chunk(worker);
      ++result_.chunks_ahead;
      result_.largest_lead = std::max(result_.largest_lead, worker.verified - worker.next);
      schedule(now, index, EventKind::attempt);
      return;
    }
    ++result_.blocked_transfers;
    // The wait counts from here, so the time spent verifying ahead is not part of lock_wait_ns.
    worker.blocked_since = now;
    if (worker.shard_count == 2) {
      pair_poll(index, now);
    } else {
      acquire_in_order(index, now);
    }
  }

  // lock_pair's spin: takes both locks once both are free, looking every
  // pair_poll_ns and holding neither meanwhile; after pair_spin_limit_ns
  // waits for them in shard order.
  void pair_poll(std::size_t index, Nanoseconds now) {
    // attempt() calls this directly at the time blocking starts, and later looks arrive as events.
    // With a poll every 40 ns and a limit of 100 ns, the looks are at 0, 40, 80 and 120, and the
    // one at 120 queues for the locks in order.
    Worker& worker = workers_[index];
    if (locks_[worker.shards[0]].is_free() && locks_[worker.shards[1]].is_free()) {
      acquire_in_order(index, now);
    } else if (now - worker.blocked_since >= parameters_.pair_spin_limit_ns) {
      acquire_in_order(index, now);
    } else {
      schedule(now + parameters_.pair_poll_ns, index, EventKind::pair_poll);
    }
  }

  // lock() on each shard not yet held, in shard order: holds every free one,
  // queues on the first that is not.
  void acquire_in_order(std::size_t index, Nanoseconds now) {
    Worker& worker = workers_[index];
    while (worker.locks_held < worker.shard_count) {
      // locks_held is both the number of locks held and the index of the next one to take, which
      // lets the worker resume here after being granted a lock.
      ShardLock& lock = locks_[worker.shards[worker.locks_held]];
      if (!lock.is_free()) {
        // No event is scheduled for a queued worker; release() wakes it. A worker queued on its
        // second shard keeps the first lock, which makes others wait for that one too.
        lock.waiters.push_back(index);
        return;
      }
      lock.owner = index;
      ++worker.locks_held;
    }
    // Reached with all locks held, so the wait covers queueing, polling and hand-over latency
    // together.
    result_.lock_wait_ns += now - worker.blocked_since;
    start_hold(index, now);
  }

  // A blocked worker now holds the lock it queued on; on to the next.
  void granted(std::size_t index, Nanoseconds now) {
    Worker& worker = workers_[index];
    // locks_held has not moved since the worker queued, so it still points to the lock being
    // handed over. The release already took the worker off the waiters.
    ShardLock& lock = locks_[worker.shards[worker.locks_held]];
    lock.handing_over = false;
    lock.owner = index;
    ++worker.locks_held;
    acquire_in_order(index, now);
  }

  // Counts one insertion into `shard`; returns what a growth step it causes
  // adds to the hold.
  Nanoseconds insert_into(std::size_t shard) {
    // Each transfer counts one insertion for its sender and one for its recipient, the same way
    // extract_costs numbers them; the thresholds would not line up otherwise. Growth therefore
    // falls on whichever transfer reaches the number in simulated order, not on the one that grew
    // the map in the trace.
    const std::size_t insertion = ++inserted_[shard];
    const auto& thresholds = costs_.thresholds[shard];
    std::size_t& passed = thresholds_passed_[shard];
    Nanoseconds extra = 0;
    // Thresholds must be sorted by insertion, since the scan stops at the first one not reached.
    // The loop allows one insertion to pass several of them, which can happen after combine_costs.
    while (passed < thresholds.size() && thresholds[passed].insertion <= insertion) {
      const auto found = costs_.growth_extra_ns.find(thresholds[passed].capacity);
      if (found != costs_.growth_extra_ns.end()) extra += found->second;
      ++result_.growth_steps;
      ++passed;
    }
    return extra;
  }

  // All locks held at `now`: the transfer's acquisition, hold and growth.
  void start_hold(std::size_t index, Nanoseconds now) {
    const TransferCosts& transfer = costs_.transfers[workers_[index].next];
    // The order in which the two insertions are evaluated does not matter: in different shards
    // they are independent, and in the same shard the sum is the same.
    const Nanoseconds hold =
        transfer.hold_ns + insert_into(transfer.sender_shard) + insert_into(transfer.recipient_shard);
    result_.total_hold_ns += hold;
    result_.longest_hold_ns = std::max(result_.longest_hold_ns, hold);
    // The time to acquire an uncontended lock delays the release but is not part of the hold
    // figures.
    schedule(now + costs_.acquire_ns + hold, index, EventKind::release);
  }

  // Releases the transfer's locks, each to its first waiter after the
  // hand-over latency, and moves on to the next transfer.
  void release(std::size_t index, Nanoseconds now) {
    Worker& worker = workers_[index];
    for (std::size_t i = 0; i < worker.shard_count; ++i) {
      ShardLock& lock = locks_[worker.shards[i]];
      lock.owner = NO_WORKER;
      if (!lock.waiters.empty()) {
        // Reserves the lock during the hand-over latency. Without it, a try or a poll by another
        // worker in that interval would find the lock free and take it ahead of the waiter.
        lock.handing_over = true;
        schedule(now + parameters_.handover_ns, lock.waiters.front(), EventKind::granted);
        lock.waiters.pop_front();
      }
    }
    // Has to be read before `next` moves on, as it belongs to the transfer just released.
    const Nanoseconds after = costs_.transfers[worker.next].after_ns;
    ++worker.next;
    advance(index, now + after);
  }

  const CostModel& costs_;
  const SimulationParameters& parameters_;
  std::vector<Worker> workers_;
  std::array<ShardLock, ledger::SHARD_COUNT> locks_;
  std::array<std::size_t, ledger::SHARD_COUNT> inserted_{};
  // For each shard, the index of the first threshold not yet reached.
  std::array<std::size_t, ledger::SHARD_COUNT> thresholds_passed_{};
  std::vector<Nanoseconds> prepare_prefix_;  // prepare_ns summed over [0, i)
  std::deque<IndexRange> range_queue_;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;
  std::uint64_t next_sequence_ = 0;
  SimulationResult result_;
};

}  // namespace

// Records may come in any order, so a range can precede the "workers" line. The loop therefore
// checks what a record shows by itself, and everything that involves the header or other records
// waits until the input is read.
Trace parse_trace(std::istream& input, const std::string& source) {
  Trace trace;
  trace.source = source;
  HeaderValue workers, transactions, verify_chunk, span;
  // "clock_read_ns" is the one header that may be left out; the trace then keeps its default. The
  // line is remembered to detect a second one.
  std::size_t clock_read_line = 0;
  // Placed by index once the transactions line is known.
  std::vector<TransferRecord> unplaced;
  // An empty slot marks an index without a record, which tells a missing transfer from one whose
  // fields are all zero.
  std::vector<std::optional<TransferRecord>> transfers;

  std::string text;
  std::size_t line_number = 0;
  while (std::getline(input, text)) {
    ++line_number;
    std::vector<std::string_view> fields = split_fields(text);
    // Skipped lines have already been counted, so messages still point to the right place in the
    // file.
    if (fields.empty() || fields[0].front() == '#') continue;
    const std::string name(fields[0]);
    LineParser line(source, line_number, std::move(fields));
    const auto header = [&](HeaderValue& value, const char* field) {
      line.expect_fields({field});
      // A repeated header is an error even when the values agree.
      if (value.line != 0) line.fail("'" + name + "' given twice (first on line " + std::to_string(value.line) + ")");
      value = {line.count(0), line.line()};
    };
    if (name == "workers") {
      header(workers, "N");
    } else if (name == "transactions") {
      header(transactions, "T");
    } else if (name == "verify_chunk") {
      header(verify_chunk, "COUNT");
    } else if (name == "span_ns") {
      header(span, "S");
    } else if (name == "clock_read_ns") {
      line.expect_fields({"NS"});
      if (clock_read_line != 0) {
        line.fail("'clock_read_ns' given twice (first on line " + std::to_string(clock_read_line) + ")");
      }
      trace.clock_read_ns = line.number(0);
      clock_read_line = line.line();
    } else if (name == "range") {
      line.expect_fields({"WORKER", "BEGIN", "END", "START_NS", "END_NS"});
      const RangeRecord range{line.line(), line.count(0), line.count(1), line.count(2), line.time(3), line.time(4)};
      // Empty ranges are refused here because check_ranges and range_of expect each range to begin
      // after the one before.
      if (range.end <= range.begin) line.fail("range " + interval(range.begin, range.end) + " is empty");
      check_time_order(line, {{"START_NS", range.start_ns}, {"END_NS", range.end_ns}});
      trace.ranges.push_back(range);
    } else if (name == "chunk") {
      line.expect_fields({"WORKER", "FIRST", "COUNT", "START_NS", "VERIFY_START_NS", "END_NS"});
      const ChunkRecord chunk{line.line(),  line.count(0), line.count(1), line.count(2),
                              line.time(3), line.time(4),  line.time(5)};
      if (chunk.count == 0 || chunk.count > CHUNK) {
        line.fail("chunk COUNT " + std::to_string(chunk.count) + " is not within [1, " + std::to_string(CHUNK) + "]");
      }
      check_time_order(line, {{"START_NS", chunk.start_ns},
                              {"VERIFY_START_NS", chunk.verify_start_ns},
                              {"END_NS", chunk.end_ns}});
      trace.chunks.push_back(chunk);
    } else if (name == "transfer") {
      line.expect_fields({"WORKER", "INDEX", "SENDER_SHARD", "RECIPIENT_SHARD", "BEGIN_NS", "PREPARED_NS",
                          "LOCKED_NS", "RELEASED_NS", "FAILED_TRIES", "SENDER_GREW_TO", "RECIPIENT_GREW_TO",
                          "PREPARED_TABLE"});
      const TransferRecord transfer{line.line(),  line.count(0), line.count(1), line.count(2),
                                    line.count(3), line.time(4),  line.time(5),  line.time(6),
                                    line.time(7),  line.count(8), line.count(9), line.count(10),
                                    line.count(11)};
      // Shard numbers index arrays of SHARD_COUNT entries in extract_costs and in the simulator,
      // neither of which checks them.
      for (const std::size_t shard : {transfer.sender_shard, transfer.recipient_shard}) {
        if (shard >= ledger::SHARD_COUNT) {
          line.fail("shard " + std::to_string(shard) + " is not below " + std::to_string(ledger::SHARD_COUNT));
        }
      }
      check_time_order(line, {{"BEGIN_NS", transfer.begin_ns},
                              {"PREPARED_NS", transfer.prepared_ns},
                              {"LOCKED_NS", transfer.locked_ns},
                              {"RELEASED_NS", transfer.released_ns}});
      unplaced.push_back(transfer);
    } else {
      line.fail("unknown record '" + name + "'");
    }
  }
  // getline stops in the same way at the end of the input and at a read error; without this test a
  // partly read file would be reported as missing records.
  if (input.bad()) fail_trace(source, "read error");
  for (const auto& [value, field] : {std::pair{&workers, "workers"}, std::pair{&transactions, "transactions"},
                                     std::pair{&verify_chunk, "verify_chunk"}, std::pair{&span, "span_ns"}}) {
    if (value->line == 0) fail_trace(source, std::string("no '") + field + "' line");
  }
  if (workers.value == 0) fail_at(source, workers.line, "workers must be at least 1");
  // The costs and figures per transfer divide by this count.
  if (transactions.value == 0) fail_at(source, transactions.line, "transactions must be at least 1");
  // The simulator cuts chunks of the runtime's size, so costs measured with another size would not
  // describe what it replays.
  if (verify_chunk.value != CHUNK) {
    fail_at(source, verify_chunk.line,
            "verify_chunk " + std::to_string(verify_chunk.value) + " is not the runtime's " + std::to_string(CHUNK));
  }
  // Tested before the cast below, which would make a larger value negative.
  if (span.value > static_cast<std::uint64_t>(std::numeric_limits<Nanoseconds>::max())) {
    fail_at(source, span.line, "span_ns is too large");
  }
  trace.workers = workers.value;
  trace.transactions = transactions.value;
  trace.verify_chunk = verify_chunk.value;
  trace.span_ns = static_cast<Nanoseconds>(span.value);

  const auto check_worker = [&](std::size_t line, std::size_t worker) {
    if (worker >= trace.workers) {
      fail_at(source, line, "worker " + std::to_string(worker) + " is not below workers " + std::to_string(trace.workers));
    }
  };
  // Takes an exclusive end, so an end equal to the number of transfers is allowed.
  const auto check_end = [&](std::size_t line, std::size_t end) {
    if (end > trace.transactions) {
      fail_at(source, line,
              "ends at transfer " + std::to_string(end) + ", past transactions " + std::to_string(trace.transactions));
    }
  };
  for (const RangeRecord& range : trace.ranges) {
    check_worker(range.line, range.worker);
    check_end(range.line, range.end);
  }
  for (const ChunkRecord& chunk : trace.chunks) {
    check_worker(chunk.line, chunk.worker);
    check_end(chunk.line, chunk.first + chunk.count);
  }
  transfers.resize(trace.transactions);
  for (const TransferRecord& transfer : unplaced) {
    check_worker(transfer.line, transfer.worker);
    check_end(transfer.line, transfer.index + 1);
    auto& slot = transfers[transfer.index];
    if (slot) {
      fail_at(source, transfer.line,
              "transfer " + std::to_string(transfer.index) + " given twice (first on line " + std::to_string(slot->line) +
                  ")");
    }
    slot = transfer;
  }
  for (std::size_t index = 0; index < transfers.size(); ++index) {
    if (!transfers[index]) fail_trace(source, "no transfer record for index " + std::to_string(index));
    trace.transfers.push_back(*transfers[index]);
  }
  // The checks below and the binary searches in range_of and chunk_starting_at need this order, as
  // does ranges_match_plan later.
  std::sort(trace.ranges.begin(), trace.ranges.end(),
            [](const RangeRecord& a, const RangeRecord& b) { return a.begin < b.begin; });
  std::sort(trace.chunks.begin(), trace.chunks.end(),
            [](const ChunkRecord& a, const ChunkRecord& b) { return a.first < b.first; });
  // The order matters: the checks of chunks and transfers look up ranges with range_of, which is
  // valid once the ranges are known to cover every transfer.
  check_ranges(trace);
  check_chunks(trace);
  check_transfers(trace);
  return trace;
}

// The path becomes the source named in every message about the trace.
Trace read_trace_file(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw TraceError(path + ": cannot open");
  return parse_trace(file, path);
}

namespace {

// Takes one clock reading out of each traced interval, and replaces a
// transfer's cost that reaches PREEMPTION_NS (other than a table's
// preparation) by the median of its kind.
void remove_clock_reads_and_preemptions(CostModel& costs, double clock_read_ns) {
  const Nanoseconds reading = std::llround(clock_read_ns);
  std::vector<Nanoseconds> pre_locks, holds, afters;
  for (TransferCosts& cost : costs.transfers) {
    // An interval between two readings contains about one reading. With a reading of 25 ns, 100
    // becomes 75 and 20 becomes 0, since a negative cost would move the simulation back in time.
    for (Nanoseconds* interval : {&cost.pre_lock_ns, &cost.hold_ns, &cost.after_ns}) {
      *interval = std::max<Nanoseconds>(0, *interval - reading);
    }
    pre_locks.push_back(cost.pre_lock_ns);
    holds.push_back(cost.hold_ns);
    afters.push_back(cost.after_ns);
  }
  costs.acquire_ns = std::max<Nanoseconds>(0, costs.acquire_ns - reading);
  // The medians are taken after the clock correction and before any replacement, so they need no
  // correction when put in below.
  const Nanoseconds typical_pre_lock = median(std::move(pre_locks));
  const Nanoseconds typical_hold = median(std::move(holds));
  const Nanoseconds typical_after = median(std::move(afters));
  for (TransferCosts& cost : costs.transfers) {
    if (cost.pre_lock_ns >= PREEMPTION_NS && !cost.prepared_table) cost.pre_lock_ns = typical_pre_lock;
    if (cost.hold_ns >= PREEMPTION_NS) cost.hold_ns = typical_hold;
    if (cost.after_ns >= PREEMPTION_NS) cost.after_ns = typical_after;
  }
}

}  // namespace

// Expects a trace as parse_trace returns it: ranges and chunks sorted and complete, and transfer i
// at position i.
CostModel extract_costs(const Trace& trace) {
  CostModel costs;
  costs.transactions = trace.transactions;
  costs.transfers.resize(trace.transactions);
  const WorkerChunks worker_chunks(trace);

  Nanoseconds verify_total = 0;
  std::vector<Nanoseconds> entries;
  for (const ChunkRecord& chunk : trace.chunks) {
    verify_total += chunk.end_ns - chunk.verify_start_ns;
    // The preparation split evenly, the remainder to the first transfers,
    // so the shares add up to the chunk's.
    const Nanoseconds preparation = chunk.verify_start_ns - chunk.start_ns;
    const Nanoseconds count = static_cast<Nanoseconds>(chunk.count);
    // A preparation of 10 ns over 4 transfers gives 3, 3, 2, 2.
    for (std::size_t i = 0; i < chunk.count; ++i) {
      costs.transfers[chunk.first + i].prepare_ns =
          preparation / count + (static_cast<Nanoseconds>(i) < preparation % count ? 1 : 0);
    }
    const RangeRecord& range = range_of(trace.ranges, chunk.first);
    // The chunk that opens a range shows how long the worker took from entering it to its first
    // work. Later chunks follow transfers, so their gaps are part of after_ns.
    if (range.begin == chunk.first) entries.push_back(chunk.start_ns - range.start_ns);
  }
  // Chunks cover each transfer once, so dividing the total by the transfers weights full and short
  // chunks correctly.
  costs.verify_ns_per_signature = static_cast<double>(verify_total) / static_cast<double>(trace.transactions);
  costs.range_entry_ns = median(entries);

  std::vector<Nanoseconds> acquisitions, plain_holds;
  for (const TransferRecord& transfer : trace.transfers) {
    // A failed try means the lock was contended, so those transfers say nothing about an
    // uncontended one. The median keeps single long waits among the others from raising the
    // figure.
    if (transfer.failed_tries == 0) acquisitions.push_back(transfer.locked_ns - transfer.prepared_ns);
    if (growths_of(transfer).empty()) plain_holds.push_back(transfer.released_ns - transfer.locked_ns);
  }
  costs.acquire_ns = median(acquisitions);
  const Nanoseconds plain_hold = median(plain_holds);

  std::map<std::size_t, std::vector<Nanoseconds>> growth_samples;
  for (const TransferRecord& transfer : trace.transfers) {
    TransferCosts& cost = costs.transfers[transfer.index];
    cost.sender_shard = static_cast<std::uint8_t>(transfer.sender_shard);
    cost.recipient_shard = static_cast<std::uint8_t>(transfer.recipient_shard);
    cost.prepared_table = transfer.prepared_table != 0;
    // Verification ahead is taken out because the simulator decides itself when to verify ahead
    // and adds that time then. With BEGIN_NS 100, PREPARED_NS 500 and one chunk of 300 ns between
    // them, 100 ns remain.
    cost.pre_lock_ns = transfer.prepared_ns - transfer.begin_ns -
                       worker_chunks.inside(transfer.worker, transfer.begin_ns, transfer.prepared_ns).elapsed_ns;
    const Nanoseconds hold = transfer.released_ns - transfer.locked_ns;
    const auto growths = growths_of(transfer);
    // A transfer that grew a map gets the typical plain hold, as the simulator charges the growth
    // to the transfer that reaches the threshold; keeping the measured hold would count it twice.
    cost.hold_ns = growths.empty() ? hold : plain_hold;
    for (const auto& [shard, capacity] : growths) {
      // Growth of two maps is split evenly: a hold of 900 ns against a plain 300 gives each
      // capacity a sample of 300. A sample can be negative when the hold was shorter than the
      // typical one.
      growth_samples[capacity].push_back((hold - plain_hold) / static_cast<Nanoseconds>(growths.size()));
    }
    const RangeRecord& range = range_of(trace.ranges, transfer.index);
    Nanoseconds next_start = range.end_ns;
    if (transfer.index + 1 < range.end) {
      const ChunkRecord* chunk = chunk_starting_at(trace.chunks, transfer.index + 1);
      // What follows the release is the next chunk if it was verified afterwards, and the next
      // transfer if its chunk had been verified ahead. Taking the transfer's begin in the first
      // case would count the chunk's time as part of after_ns.
      next_start = chunk && chunk->start_ns >= transfer.released_ns ? chunk->start_ns
                                                                     : trace.transfers[transfer.index + 1].begin_ns;
    }
    cost.after_ns = next_start - transfer.released_ns;
  }
  for (auto& [capacity, samples] : growth_samples) {
    costs.growth_extra_ns[capacity] = std::max<Nanoseconds>(0, median(std::move(samples)));
  }
  // The growth extras computed above need no correction: each is the difference of two holds, in
  // which the clock reading cancels out.
  remove_clock_reads_and_preemptions(costs, trace.clock_read_ns);

  std::vector<const TransferRecord*> by_lock_time;
  for (const TransferRecord& transfer : trace.transfers) by_lock_time.push_back(&transfer);
  std::sort(by_lock_time.begin(), by_lock_time.end(), [](const TransferRecord* a, const TransferRecord* b) {
    // Holders of a shard's lock exclude each other, so the order of locking is the order of
    // insertion. The index settles equal times so that the result does not depend on the sort.
    return a->locked_ns != b->locked_ns ? a->locked_ns < b->locked_ns : a->index < b->index;
  });
  std::array<std::size_t, ledger::SHARD_COUNT> inserted{};
  for (const TransferRecord* transfer : by_lock_time) {
    const std::size_t sender_insertion = ++inserted[transfer->sender_shard];
    const std::size_t recipient_insertion = ++inserted[transfer->recipient_shard];
    for (const auto& [shard, capacity] : growths_of(*transfer)) {
      // When both accounts are in one shard, the growth is recorded at the sender's insertion, the
      // earlier of the two. Thresholds come out in ascending order of insertion, as the simulator
      // needs.
      const std::size_t insertion = shard == transfer->sender_shard ? sender_insertion : recipient_insertion;
      costs.thresholds[shard].push_back({insertion, capacity});
    }
  }

  // The maximum marks a worker that took no range. Such workers are left out below, so there can
  // be fewer start times than workers.
  std::vector<Nanoseconds> first_starts(trace.workers, std::numeric_limits<Nanoseconds>::max());
  std::vector<std::vector<const RangeRecord*>> ranges_by_worker(trace.workers);
  Nanoseconds last_end = 0;
  for (const RangeRecord& range : trace.ranges) {
    first_starts[range.worker] = std::min(first_starts[range.worker], range.start_ns);
    ranges_by_worker[range.worker].push_back(&range);
    last_end = std::max(last_end, range.end_ns);
  }
  for (const Nanoseconds start : first_starts) {
    if (start != std::numeric_limits<Nanoseconds>::max()) costs.worker_start_ns.push_back(start);
  }
  // Simulated workers are interchangeable, so worker i gets the i-th earliest start whatever its
  // number was in the trace.
  std::sort(costs.worker_start_ns.begin(), costs.worker_start_ns.end());
  std::vector<Nanoseconds> handouts;
  for (auto& ranges : ranges_by_worker) {
    std::sort(ranges.begin(), ranges.end(),
              [](const RangeRecord* a, const RangeRecord* b) { return a->start_ns < b->start_ns; });
    // Measures the gap between consecutive ranges of the same worker. A worker with a single range
    // adds no sample, and without any samples the median is 0.
    for (std::size_t i = 1; i < ranges.size(); ++i) handouts.push_back(ranges[i]->start_ns - ranges[i - 1]->end_ns);
  }
  costs.range_handout_ns = median(handouts);
  costs.tail_ns = std::max<Nanoseconds>(0, trace.span_ns - last_end);
  return costs;
}

CostModel combine_costs(std::span<const CostModel> models, std::uint64_t seed) {
  if (models.empty()) throw std::invalid_argument("combine_costs: no cost models");
  // Transfers are matched by index across the models, so the counts have to agree.
  for (const CostModel& model : models) {
    if (model.transactions != models[0].transactions) {
      throw std::invalid_argument("combine_costs: the traces have different transaction counts");
    }
  }
  // A single model is returned as it is, and the seed has no effect.
  if (models.size() == 1) return models[0];

  CostModel combined;
  combined.transactions = models[0].transactions;
  std::mt19937_64 generator(seed);
  for (std::size_t index = 0; index < combined.transactions; ++index) {
    // All costs of a transfer come from the same trace, so they stay consistent with each other.
    // The standard fixes the output of mt19937_64, and a plain remainder avoids the
    // library-specific distributions, so a seed selects the same traces everywhere.
    combined.transfers.push_back(models[generator() % models.size()].transfers[index]);
  }
  const auto mean_over = [&](auto field) {
    std::vector<Nanoseconds> values;
    for (const CostModel& model : models) values.push_back(model.*field);
    return mean_of(values);
  };
  combined.acquire_ns = mean_over(&CostModel::acquire_ns);
  combined.range_handout_ns = mean_over(&CostModel::range_handout_ns);
  combined.range_entry_ns = mean_over(&CostModel::range_entry_ns);
  combined.tail_ns = mean_over(&CostModel::tail_ns);
  double verify_sum = 0;
  for (const CostModel& model : models) verify_sum += model.verify_ns_per_signature;
  combined.verify_ns_per_signature = verify_sum / static_cast<double>(models.size());

  std::size_t most_workers = 0;
  for (const CostModel& model : models) most_workers = std::max(most_workers, model.worker_start_ns.size());
  for (std::size_t worker = 0; worker < most_workers; ++worker) {
    std::vector<Nanoseconds> starts;
    for (const CostModel& model : models) {
      // Traces with fewer workers count for the starts they have: 0, 10 and 4, 20, 30 combine to
      // 2, 15, 30.
      if (worker < model.worker_start_ns.size()) starts.push_back(model.worker_start_ns[worker]);
    }
    combined.worker_start_ns.push_back(mean_of(starts));
  }

  std::map<std::size_t, std::vector<Nanoseconds>> extras;
  for (const CostModel& model : models) {
    // A capacity that only some traces reached is averaged over those traces, not over all.
    for (const auto& [capacity, extra] : model.growth_extra_ns) extras[capacity].push_back(extra);
  }
  for (const auto& [capacity, values] : extras) combined.growth_extra_ns[capacity] = mean_of(values);

  for (std::size_t shard = 0; shard < ledger::SHARD_COUNT; ++shard) {
    std::map<std::size_t, std::size_t> earliest;  // capacity -> insertion
    for (const CostModel& model : models) {
      for (const GrowthThreshold& threshold : model.thresholds[shard]) {
        // emplace leaves an existing entry alone and returns it, so the smaller insertion can be
        // kept: 100 in one trace and 97 in another give 97.
        const auto [place, inserted] = earliest.emplace(threshold.capacity, threshold.insertion);
        if (!inserted) place->second = std::min(place->second, threshold.insertion);
      }
    }
    for (const auto& [capacity, insertion] : earliest) combined.thresholds[shard].push_back({insertion, capacity});
    // The map yields thresholds by capacity, but insert_into scans them by insertion and stops at
    // the first not reached.
    std::sort(combined.thresholds[shard].begin(), combined.thresholds[shard].end(),
              [](const GrowthThreshold& a, const GrowthThreshold& b) { return a.insertion < b.insertion; });
  }
  return combined;
}

CostSummary summarize(const CostModel& costs) {
  CostSummary summary;
  // Without transfers the summary keeps its defaults instead of dividing by zero.
  if (costs.transfers.empty()) return summary;
  for (const TransferCosts& transfer : costs.transfers) {
    summary.pre_lock_ns += static_cast<double>(transfer.pre_lock_ns);
    summary.hold_ns += static_cast<double>(transfer.hold_ns);
    summary.after_ns += static_cast<double>(transfer.after_ns);
    summary.prepare_ns += static_cast<double>(transfer.prepare_ns);
  }
  const double count = static_cast<double>(costs.transfers.size());
  summary.pre_lock_ns /= count;
  summary.hold_ns /= count;
  summary.after_ns /= count;
  summary.prepare_ns /= count;
  return summary;
}

RangePlanner fixed_chunk_ranges(std::size_t chunks_per_range) {
  if (chunks_per_range == 0) throw std::invalid_argument("fixed_chunk_ranges: at least one chunk per range");
  // The worker count is ignored. Two chunks per range with a granule of 10 cut 45 transfers into
  // [0, 20), [20, 40) and [40, 45).
  return [chunks_per_range](std::size_t count, std::size_t granule, std::size_t) {
    std::vector<IndexRange> ranges;
    const std::size_t length = chunks_per_range * granule;
    for (std::size_t begin = 0; begin < count; begin += length) ranges.emplace_back(begin, std::min(begin + length, count));
    return ranges;
  };
}

// Each call starts from fresh state, so the same costs and parameters give the same result. Throws
// std::invalid_argument for zero workers, a missing planner, or a plan that does not cover the
// transfers.
SimulationResult simulate(const CostModel& costs, const SimulationParameters& parameters) {
  return Simulator(costs, parameters).run();
}

double throughput(const SimulationResult& result) {
  // 1000 transfers in 2,000,000 ns are 500,000 per second.
  return static_cast<double>(result.transactions) * 1e9 / static_cast<double>(result.span_ns);
}

double efficiency(const SimulationResult& at_n, const SimulationResult& single) {
  // 1 means the speed grows in step with the workers; four workers at 300,000 per second against
  // 100,000 for one give 0.75. `single` must be the result for one worker.
  return throughput(at_n) / (static_cast<double>(at_n.workers) * throughput(single));
}

TracedFigures traced_figures(const Trace& trace) {
  TracedFigures figures;
  figures.span_ns = trace.span_ns;
  figures.throughput = static_cast<double>(trace.transactions) * 1e9 / static_cast<double>(trace.span_ns);
  for (const RangeRecord& range : trace.ranges) figures.worker_time_ns += range.end_ns - range.start_ns;
  // Counts from VERIFY_START_NS, so preparing a chunk falls under the rest, as it does in the
  // simulator's verify_time_ns.
  for (const ChunkRecord& chunk : trace.chunks) figures.verify_time_ns += chunk.end_ns - chunk.verify_start_ns;
  for (const TransferRecord& transfer : trace.transfers) figures.failed_tries += transfer.failed_tries;
  return figures;
}

double rest_per_transfer_ns(Nanoseconds worker_time_ns, Nanoseconds verify_time_ns, std::size_t transactions) {
  // 10,000 ns of worker time with 6,000 ns of verification over 4 transfers leave 1000 ns each.
  // Waiting for locks is included.
  return static_cast<double>(worker_time_ns - verify_time_ns) / static_cast<double>(transactions);
}

bool ranges_match_plan(const Trace& trace, const RangePlanner& planner) {
  std::vector<IndexRange> planned = planner(trace.transactions, trace.verify_chunk, trace.workers);
  // The traced ranges are already sorted by begin, so sorting the plan compares which ranges were
  // formed, not the order they were handed out in.
  std::sort(planned.begin(), planned.end());
  std::vector<IndexRange> traced;
  for (const RangeRecord& range : trace.ranges) traced.emplace_back(range.begin, range.end);
  return planned == traced;
}

}  // namespace torvel::ledger_model
