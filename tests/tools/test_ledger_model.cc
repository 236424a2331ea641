/*
 * Checks a cost model of a multi-worker ledger against traces whose costs are known exactly.
 * write_trace turns a SyntheticRun into text lines, parse_lines reads them back, extract_costs
 * reduces them to per-transfer costs, and run_model simulates those costs with a chosen number of
 * workers and ranges. The tests then compare spans, holds, waits, growth steps and chunks verified
 * ahead with figures worked out from the run's own fields. Later tests damage valid traces or hand
 * in bad range plans and expect a specific exception.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ledger_model_core.h"

namespace torvel::ledger_model {
namespace {

// Taken from the runtime rather than written as a number, so the synthetic traces keep passing the
// parser's check of the verify_chunk header. Several expected messages and planned ranges further
// down do spell out 64.
constexpr std::size_t CHUNK = ledger::Runtime::VERIFY_CHUNK;
// Bounds the distance from the transfer in hand to the end of the last chunk verified, not the
// number of chunks verified early.
constexpr std::size_t AHEAD_LIMIT = ledger::Runtime::VERIFY_AHEAD_LIMIT;

// A single-worker run with fixed costs, written as a trace by executing
// process_batch's steps one after the other.
struct SyntheticRun {
  // Need not be a multiple of the chunk or range length; write_trace shortens the last chunk and
  // the last range to fit.
  std::size_t transactions = 1024;
  // With 64-transfer chunks the default gives ranges of 256 transfers, so 1024 transfers make four
  // ranges.
  std::size_t range_chunks = 4;
  // (sender shard, recipient shard) of transfer i.
  std::function<std::pair<std::size_t, std::size_t>(std::size_t)> shards = [](std::size_t i) {
    // Transfer 5 gets shards 35 % 16 = 3 and 6. The two are never equal, because 7i = i + 1 modulo
    // 16 would need the even number 6i to leave remainder 1. Each run of 16 transfers uses every
    // shard once as sender and once as recipient, so 1024 transfers put 128 insertions into each
    // shard.
    return std::pair{(i * 7) % ledger::SHARD_COUNT, (i + 1) % ledger::SHARD_COUNT};
  };
  // The next four costs follow one another within each transfer: 200 + 20 + 300 + 100 = 620 ns by
  // default, with only the hold spent under the locks.
  Nanoseconds pre_lock = 200;
  Nanoseconds acquire = 20;
  Nanoseconds hold = 300;
  Nanoseconds after = 100;
  Nanoseconds prepare = 50;  // per transfer of a chunk
  Nanoseconds verify = 1000; // per signature
  // Spent between two ranges and outside both of their records, so the first range does not pay
  // it.
  Nanoseconds handout = 400;
  // Spent inside the range record, before its first chunk starts.
  Nanoseconds entry = 150;
  // Added to span_ns after the last range ends; no record covers it.
  Nanoseconds tail = 5000;
  Nanoseconds start = 2000;  // of the first range
  // Every shard's map grows at these insertions, each step adding growth_extra.
  std::vector<GrowthThreshold> growth;
  // Charged per map grown, so a transfer that grows both its maps holds the locks for twice this
  // much longer.
  Nanoseconds growth_extra = 0;
  // Transfers whose first try fails and verifies the next chunk ahead
  // (where the limit allows).
  std::set<std::size_t> fail_first_try;
  // Transfers whose hold the machine stretches by `preemption`.
  std::set<std::size_t> preempted_in_hold;
  // Transfers that prepare a map's next table before locking, taking
  // `preemption` longer to do so.
  std::set<std::size_t> prepare_table;
  Nanoseconds preemption = 0;
  // The clock_read_ns header line, when not 0.
  Nanoseconds clock_read = 0;
};

// Keeps the growth count beside the text, so that tests can compare the simulator's growth steps
// with a number that did not pass through the parser.
struct SyntheticTrace {
  std::vector<std::string> lines;
  std::size_t growth_records = 0;  // maps grown, over all transfers
};

// Advances one clock, `now`, through every step and emits a record as each step ends, so the
// intervals join without gaps or overlaps. With the defaults the span is 2000 for the start, 4 x
// 427670 for the ranges, 3 x 400 for the handouts and 5000 for the tail: 1,718,880 ns.
SyntheticTrace write_trace(const SyntheticRun& run) {
  SyntheticTrace out;
  std::vector<std::string> records;
  std::array<std::size_t, ledger::SHARD_COUNT> inserted{};
  // Counts one insertion into the shard and returns the capacity it grows to, or 0 for no growth.
  // It changes the count, so it must run exactly once per insertion. With a step {8, 64}, the
  // eighth call for a shard returns 64 and the ninth returns 0.
  const auto grows_to = [&](std::size_t shard) -> std::size_t {
    const std::size_t insertion = ++inserted[shard];
    for (const GrowthThreshold& step : run.growth) {
      if (step.insertion == insertion) return step.capacity;
    }
    return 0;
  };
  Nanoseconds now = run.start;
  const std::size_t range_length = run.range_chunks * CHUNK;
  for (std::size_t begin = 0; begin < run.transactions; begin += range_length) {
    const std::size_t end = std::min(begin + range_length, run.transactions);
    if (begin != 0) now += run.handout;
    const Nanoseconds range_start = now;
    now += run.entry;
    // One past the last transfer verified in this range. It never falls behind the transfer in
    // hand and never passes `end`, since a chunk does not cross into the next range.
    std::size_t verified = begin;
    // Prepares the whole chunk, then verifies it, and moves the clock past both. The first default
    // chunk starts at 2150, begins verifying at 2150 + 64 x 50 = 5350 and ends at 5350 + 64 x 1000
    // = 69350.
    const auto verify_chunk = [&] {
      const std::size_t count = std::min(CHUNK, end - verified);
      const Nanoseconds start = now;
      const Nanoseconds verify_start = start + run.prepare * static_cast<Nanoseconds>(count);
      now = verify_start + run.verify * static_cast<Nanoseconds>(count);
      records.push_back("chunk 0 " + std::to_string(verified) + " " + std::to_string(count) + " " +
                        std::to_string(start) + " " + std::to_string(verify_start) + " " + std::to_string(now));
      verified += count;
    };
    for (std::size_t next = begin; next < end; ++next) {
      // Holds only when the verified transfers are used up. A chunk already verified ahead is
      // therefore not verified again when its first transfer comes round.
      if (next == verified) verify_chunk();
      // Read before any chunk is verified ahead, so that such a chunk lies between the transfer's
      // begin and prepared times. The parser rejects failed tries that have no chunk in that
      // interval.
      const Nanoseconds transfer_begin = now;
      std::size_t failed_tries = 0;
      // A listed transfer gets its failed try only if a chunk is left in the range and a full
      // chunk more would stay within the limit. Otherwise it is written as an ordinary transfer
      // with 0 failed tries, so neighbours such as 70, 71 and 72 may not all verify ahead.
      if (run.fail_first_try.contains(next) && verified < end && verified + CHUNK <= next + AHEAD_LIMIT) {
        verify_chunk();
        failed_tries = 1;
      }
      const auto [sender, recipient] = run.shards(next);
      const bool prepares_table = run.prepare_table.contains(next);
      // The extra time for preparing a table falls before the locks are taken, so it lengthens the
      // pre-lock interval and leaves the hold alone.
      const Nanoseconds prepared = now + run.pre_lock + (prepares_table ? run.preemption : 0);
      const Nanoseconds locked = prepared + run.acquire;
      // Both insertions are counted even when the shards are equal, so a same-shard transfer
      // advances its one counter by two.
      std::size_t sender_grew = grows_to(sender);
      std::size_t recipient_grew = grows_to(recipient);
      if (sender == recipient) {
        // One map: the runtime reports its growth as the sender's.
        sender_grew = std::max(sender_grew, recipient_grew);
        recipient_grew = 0;
      }
      const Nanoseconds growths = (sender_grew != 0 ? 1 : 0) + (recipient_grew != 0 ? 1 : 0);
      out.growth_records += static_cast<std::size_t>(growths);
      const Nanoseconds released = locked + run.hold + growths * run.growth_extra +
                                   (run.preempted_in_hold.contains(next) ? run.preemption : 0);
      // The twelve fields after the record name are worker, index, both shards, the begin,
      // prepared, locked and released times, failed tries, the capacity each map grew to, and a
      // last field that is nonzero when a table was prepared before locking.
      records.push_back("transfer 0 " + std::to_string(next) + " " + std::to_string(sender) + " " +
                        std::to_string(recipient) + " " + std::to_string(transfer_begin) + " " +
                        std::to_string(prepared) + " " + std::to_string(locked) + " " + std::to_string(released) +
                        " " + std::to_string(failed_tries) + " " + std::to_string(sender_grew) + " " +
                        std::to_string(recipient_grew) + (prepares_table ? " 32768" : " 0"));
      now = released + run.after;
    }
    records.push_back("range 0 " + std::to_string(begin) + " " + std::to_string(end) + " " +
                      std::to_string(range_start) + " " + std::to_string(now));
  }
  out.lines = {"workers 1", "transactions " + std::to_string(run.transactions),
               "verify_chunk " + std::to_string(CHUNK), "span_ns " + std::to_string(now + run.tail)};
  if (run.clock_read != 0) out.lines.push_back("clock_read_ns " + std::to_string(run.clock_read));
  out.lines.insert(out.lines.end(), records.begin(), records.end());
  return out;
}

// Ends every element with a newline, so element i becomes line i + 1 of the input and error line
// numbers can be checked against the vector. The name "synthetic" is what those errors start with.
Trace parse_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  std::istringstream input(text);
  return parse_trace(input, "synthetic");
}

CostModel costs_of(const SyntheticRun& run) { return extract_costs(parse_lines(write_trace(run).lines)); }

// Simulates fixed-size ranges at the signature cost taken from the trace. `change` runs last and
// so can override any parameter; the test for an empty function is needed because calling one
// would throw.
SimulationResult run_model(const CostModel& costs, std::size_t workers, std::size_t range_chunks,
                           const std::function<void(SimulationParameters&)>& change = {}) {
  SimulationParameters parameters{.workers = workers,
                                  .verify_ns_per_signature = costs.verify_ns_per_signature,
                                  .plan_ranges = fixed_chunk_ranges(range_chunks)};
  if (change) change(parameters);
  return simulate(costs, parameters);
}

// Starts from the default run and lets the caller alter only the fields a test is about.
SyntheticRun with(std::function<void(SyntheticRun&)> change) {
  SyntheticRun run;
  change(run);
  return run;
}

// A single worker meets no contention, so its simulation must replay the
// trace it came from to the nanosecond: every cost extracted, none counted
// twice (chunks verified ahead inside a transfer's pre-lock time, growth
// steps in its hold).
TEST(LedgerModel, SingleWorkerSimulationReplaysItsTrace) {
  const std::vector<std::pair<const char*, SyntheticRun>> cases = {
      {"defaults", SyntheticRun{}},
      {"partial last chunk and range", with([](SyntheticRun& r) { r.transactions = 1000; })},
      {"one range", with([](SyntheticRun& r) { r.range_chunks = 16; })},
      {"same-shard transfers", with([](SyntheticRun& r) {
         r.shards = [](std::size_t i) { return std::pair{i % 3, i % 3}; };
       })},
      {"growth steps", with([](SyntheticRun& r) {
         r.growth = {{1, 8}, {8, 64}, {57, 512}};
         r.growth_extra = 40'000;
       })},
      {"chunks verified ahead", with([](SyntheticRun& r) {
         r.range_chunks = 16;
         r.fail_first_try = {3, 70, 71, 72, 200, 900};
       })},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    const SyntheticTrace written = write_trace(run);
    const Trace trace = parse_lines(written.lines);
    // The plan must use the range size the trace was written with, or the handout and entry costs
    // would be paid a different number of times.
    const SimulationResult result = run_model(extract_costs(trace), 1, run.range_chunks);
    const TracedFigures traced = traced_figures(trace);
    EXPECT_EQ(result.span_ns, traced.span_ns);
    EXPECT_EQ(result.worker_time_ns, traced.worker_time_ns);
    EXPECT_EQ(result.verify_time_ns, traced.verify_time_ns);
    EXPECT_EQ(result.growth_steps, written.growth_records);
    // Zero even for the trace with failed tries: a lone worker finds every lock free, so it
    // verifies those chunks at their turn instead. The span still agrees, because the same work is
    // only moved.
    EXPECT_EQ(result.failed_tries, 0u);
    EXPECT_EQ(result.lock_wait_ns, 0);
    EXPECT_DOUBLE_EQ(throughput(result), traced.throughput);
    EXPECT_TRUE(ranges_match_plan(trace, fixed_chunk_ranges(run.range_chunks)));
    // No case here uses one-chunk ranges, so this shows that the comparison can also fail.
    EXPECT_FALSE(ranges_match_plan(trace, fixed_chunk_ranges(1)));
  }
}

// The inputs of write_trace must come back unchanged from extract_costs. Transfers 5 and 300 ask
// to verify a chunk ahead, and that chunk's time must not be left in their pre-lock cost.
TEST(LedgerModel, CostsAreExtractedPerTransfer) {
  const SyntheticRun run = with([](SyntheticRun& r) {
    r.fail_first_try = {5, 300};
    r.growth = {{1, 8}, {8, 64}};
    r.growth_extra = 7'000;
  });
  const CostModel costs = costs_of(run);
  ASSERT_EQ(costs.transfers.size(), run.transactions);
  for (std::size_t i = 0; i < run.transactions; ++i) {
    const TransferCosts& transfer = costs.transfers[i];
    ASSERT_EQ(transfer.pre_lock_ns, run.pre_lock) << i;
    ASSERT_EQ(transfer.hold_ns, run.hold) << i;
    ASSERT_EQ(transfer.after_ns, run.after) << i;
    ASSERT_EQ(transfer.prepare_ns, run.prepare) << i;
    const std::pair<std::size_t, std::size_t> shards{transfer.sender_shard, transfer.recipient_shard};
    ASSERT_EQ(shards, run.shards(i)) << i;
  }
  EXPECT_DOUBLE_EQ(costs.verify_ns_per_signature, static_cast<double>(run.verify));
  EXPECT_EQ(costs.acquire_ns, run.acquire);
  EXPECT_EQ(costs.range_handout_ns, run.handout);
  EXPECT_EQ(costs.range_entry_ns, run.entry);
  EXPECT_EQ(costs.tail_ns, run.tail);
  EXPECT_EQ(costs.worker_start_ns, std::vector<Nanoseconds>{run.start});
  // Transfer 0 makes the first insertion into both shard 0 and shard 1, so its traced hold is 300
  // + 2 x 7000 = 14300. The extraction has to divide that over two growths to arrive at 7000 each.
  EXPECT_EQ(costs.growth_extra_ns, (std::map<std::size_t, Nanoseconds>{{8, 7'000}, {64, 7'000}}));
  for (std::size_t shard = 0; shard < ledger::SHARD_COUNT; ++shard) {
    SCOPED_TRACE(shard);
    ASSERT_EQ(costs.thresholds[shard].size(), 2u);
    EXPECT_EQ(costs.thresholds[shard][0].insertion, 1u);
    EXPECT_EQ(costs.thresholds[shard][0].capacity, 8u);
    EXPECT_EQ(costs.thresholds[shard][1].insertion, 8u);
    EXPECT_EQ(costs.thresholds[shard][1].capacity, 64u);
  }
}

// The tracing's own cost comes out of every interval, and a hold the
// machine stretched past PREEMPTION_NS counts as a typical one; a long hold
// below that bound, and a table's preparation however long, stay as traced.
TEST(LedgerModel, ClockReadsAndPreemptionsAreTakenOut) {
  // Half the bound, so the stretched hold of transfer 17 in the second run must survive as a real
  // cost.
  const Nanoseconds below_bound = PREEMPTION_NS / 2;
  const SyntheticRun run = with([&](SyntheticRun& r) {
    r.clock_read = 15;
    r.preempted_in_hold = {17, 600};
    r.prepare_table = {40};
    r.preemption = PREEMPTION_NS;
  });
  const CostModel costs = costs_of(run);
  const SyntheticRun stretched_below = with([&](SyntheticRun& r) {
    r.preempted_in_hold = {17};
    r.preemption = below_bound;
  });
  const CostModel kept = costs_of(stretched_below);
  for (std::size_t i = 0; i < run.transactions; ++i) {
    // One clock read comes out of each interval: 200 - 15 = 185 before the lock, 285 for the hold,
    // 85 after it and 5 to acquire. Transfer 40 keeps its whole extra time, as preparing a table
    // is the program's own work.
    ASSERT_EQ(costs.transfers[i].pre_lock_ns, run.pre_lock - run.clock_read + (i == 40 ? PREEMPTION_NS : 0)) << i;
    ASSERT_EQ(costs.transfers[i].hold_ns, run.hold - run.clock_read) << i;
    ASSERT_EQ(costs.transfers[i].after_ns, run.after - run.clock_read) << i;
    // The second run has no clock_read_ns header, so nothing is subtracted from its holds.
    ASSERT_EQ(kept.transfers[i].hold_ns, run.hold + (i == 17 ? below_bound : 0)) << i;
  }
  EXPECT_EQ(costs.acquire_ns, run.acquire - run.clock_read);
}

// Ranges whose transfers touch shards no concurrent range touches: the
// workers never meet, so N of them take 1/N of the time, give or take the
// last round of ranges.
TEST(LedgerModel, DisjointShardsScaleWithTheWorkers) {
  constexpr std::size_t RANGES = 32;
  const SyntheticRun run = with([&](SyntheticRun& r) {
    r.range_chunks = 1;
    r.transactions = RANGES * CHUNK;
    // Range k uses shards 2(k mod 8) and 2(k mod 8) + 1; up to 8 workers
    // run consecutive ranges side by side.
    r.shards = [](std::size_t i) {
      // Range 9 gives pair 1 and so shards 2 and 3, the same as range 1. Two ranges share shards
      // only when they are a multiple of eight apart, which is why the test stops at eight
      // workers.
      const std::size_t pair = (i / CHUNK) % 8;
      return std::pair{2 * pair, 2 * pair + 1};
    };
    // With the costs outside transfers and chunks set to zero, the single-worker span is exactly
    // 32 equal ranges and the division below gives the true time of one.
    r.handout = 0;
    r.entry = 0;
    r.tail = 0;
    r.start = 0;
  });
  const CostModel costs = costs_of(run);
  const SimulationResult single = run_model(costs, 1, 1);
  const Nanoseconds range_time = single.span_ns / RANGES;
  for (const std::size_t workers : {2u, 4u, 8u}) {
    SCOPED_TRACE(workers);
    const SimulationResult result = run_model(costs, workers, 1);
    EXPECT_EQ(result.failed_tries, 0u);
    EXPECT_EQ(result.lock_wait_ns, 0);
    EXPECT_GE(result.span_ns, single.span_ns / static_cast<Nanoseconds>(workers));
    EXPECT_LE(result.span_ns, single.span_ns / static_cast<Nanoseconds>(workers) + range_time);
    // The bound loosens as the last round weighs more: 1 - 2/32 = 0.9375 for two workers, 1 - 8/32
    // = 0.75 for eight.
    EXPECT_GT(efficiency(result, single), 1.0 - static_cast<double>(workers) / RANGES);
  }
}

// One shard in every transfer, as its only shard, its first or its second:
// the holds run one after the other whatever the worker count, and waiting
// for the lock shows up as failed tries, chunks verified ahead, and
// blocking, whose hand-over latency lengthens the span.
TEST(LedgerModel, OneSharedShardSerializesTheHolds) {
  using Shards = std::function<std::pair<std::size_t, std::size_t>(std::size_t)>;
  const std::vector<std::pair<const char*, Shards>> cases = {
      {"only shard 0", [](std::size_t) { return std::pair<std::size_t, std::size_t>{0, 0}; }},
      {"shard 0 and another", [](std::size_t i) { return std::pair<std::size_t, std::size_t>{0, 1 + i % 15}; }},
      {"another and shard 15", [](std::size_t i) { return std::pair<std::size_t, std::size_t>{i % 15, 15}; }},
  };
  for (const auto& [name, shards] : cases) {
    SCOPED_TRACE(name);
    const SyntheticRun run = with([&](SyntheticRun& r) {
      r.shards = shards;
      // Holds of 20 us against chunks of 64 x (50 + 100) = 9600 ns make a worker run out of chunks
      // to verify ahead while the lock is still busy, so blocking occurs too.
      r.hold = 20'000;
      r.verify = 100;
    });
    const CostModel costs = costs_of(run);
    // A lower bound on the span, 1024 x 20020 = 20,500,480 ns. It includes the acquire time, which
    // the simulator's total_hold_ns, compared below, does not.
    const Nanoseconds total_hold = static_cast<Nanoseconds>(run.transactions) * (run.acquire + run.hold);
    // The run has only four ranges of 256 transfers, so with 8 or 32 workers at most four have
    // transfers to run.
    for (const std::size_t workers : {1u, 2u, 8u, 32u}) {
      SCOPED_TRACE(workers);
      const SimulationResult result = run_model(costs, workers, run.range_chunks);
      EXPECT_GE(result.span_ns, total_hold);
      EXPECT_EQ(result.total_hold_ns, static_cast<Nanoseconds>(run.transactions) * run.hold);
      // A lone worker has nobody to wait for, so the contention figures below would all be zero.
      if (workers == 1) continue;
      EXPECT_GT(result.failed_tries, 0u);
      EXPECT_GT(result.chunks_ahead, 0u);
      EXPECT_GT(result.blocked_transfers, 0u);
      EXPECT_GT(result.lock_wait_ns, 0);
      // A slower hand-over to a blocked waiter, and for a pair of locks a
      // slower look at them while spinning, or no spinning at all, show.
      const std::function<void(SimulationParameters&)> slower[] = {
          [](SimulationParameters& p) { p.handover_ns = 5'000; },
          [](SimulationParameters& p) { p.pair_poll_ns = 5'000; },
          [](SimulationParameters& p) { p.pair_spin_limit_ns = 0; },
      };
      // The first transfer decides for the whole case: i % 15 never reaches 15 and 1 + i % 15 is
      // never 0, so a case has either equal shards throughout or different ones throughout.
      const bool one_shard = run.shards(0).first == run.shards(0).second;
      // Transfers with one shard try only variant 0, the hand-over delay; those with two shards
      // try variants 1 and 2, which alter how a pair of locks is polled.
      for (std::size_t k = one_shard ? 0 : 1; k < (one_shard ? 1 : 3); ++k) {
        EXPECT_NE(run_model(costs, workers, run.range_chunks, slower[k]).span_ns, result.span_ns) << "variant " << k;
      }
    }
  }
}

// Each crossing of a shard's threshold adds one growth step to one hold, at
// any worker count, since every shard receives the same insertions.
TEST(LedgerModel, GrowthStepsHappenOncePerThreshold) {
  const std::vector<std::pair<const char*, SyntheticRun>> cases = {
      {"two shards per transfer", with([](SyntheticRun& r) {
         // Each of the 16 shards receives 128 insertions and so crosses all three thresholds,
         // giving 48 growths and a total hold of 1024 x 300 + 48 x 30000 = 1,747,200 ns.
         r.growth = {{1, 8}, {8, 64}, {57, 512}};
         r.growth_extra = 30'000;
       })},
      {"one shard per transfer", with([](SyntheticRun& r) {
         // Only shards 0 to 4 are used, each by more than 200 transfers of two insertions, so
         // there are 5 x 3 = 15 growths.
         r.shards = [](std::size_t i) { return std::pair{i % 5, i % 5}; };
         r.growth = {{1, 8}, {8, 64}, {57, 512}};
         r.growth_extra = 30'000;
       })},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    const SyntheticTrace written = write_trace(run);
    const CostModel costs = extract_costs(parse_lines(written.lines));
    ASSERT_GT(written.growth_records, 0u);
    for (const std::size_t workers : {1u, 4u, 16u}) {
      SCOPED_TRACE(workers);
      const SimulationResult result = run_model(costs, workers, run.range_chunks);
      EXPECT_EQ(result.growth_steps, written.growth_records);
      EXPECT_EQ(result.total_hold_ns,
                static_cast<Nanoseconds>(run.transactions) * run.hold +
                    static_cast<Nanoseconds>(written.growth_records) * run.growth_extra);
      EXPECT_GE(result.longest_hold_ns, run.hold + run.growth_extra);
      // A transfer makes two insertions, and so meets at most two growth steps here: 300 + 2 x
      // 30000 = 60300 ns.
      EXPECT_LE(result.longest_hold_ns, run.hold + 2 * run.growth_extra);
    }
  }
}

// A threshold at a shard's last insertion is crossed; one past it is not.
TEST(LedgerModel, GrowthStartsExactlyAtItsInsertion) {
  const SyntheticRun run;
  const CostModel traced = costs_of(run);
  std::array<std::size_t, ledger::SHARD_COUNT> insertions{};
  for (const TransferCosts& transfer : traced.transfers) {
    ++insertions[transfer.sender_shard];
    ++insertions[transfer.recipient_shard];
  }
  for (const std::size_t beyond_last : {0u, 1u}) {
    SCOPED_TRACE(beyond_last);
    CostModel costs = traced;
    for (std::size_t shard = 0; shard < ledger::SHARD_COUNT; ++shard) {
      // Overrides the extracted thresholds with one per shard, at its last insertion (128) or one
      // later (129). An off-by-one in the simulator's counting would change the number of steps
      // from 16 or from 0.
      costs.thresholds[shard] = {{insertions[shard] + beyond_last, 4096}};
    }
    // The extra cost is looked up by capacity, so this key must match the 4096 in the thresholds.
    // Sixteen steps then give a total hold of 307,200 + 16,000,000 ns.
    costs.growth_extra_ns = {{4096, 1'000'000}};
    for (const std::size_t workers : {1u, 8u}) {
      const SimulationResult result = run_model(costs, workers, run.range_chunks);
      const std::uint64_t expected_steps = beyond_last == 0 ? ledger::SHARD_COUNT : 0;
      EXPECT_EQ(result.growth_steps, expected_steps);
      EXPECT_EQ(result.total_hold_ns, static_cast<Nanoseconds>(run.transactions) * run.hold +
                                          static_cast<Nanoseconds>(expected_steps) * 1'000'000);
    }
  }
}

// A worker whose locks are busy verifies ahead only while the next chunk
// stays within the runtime's limit and its own range; past that it blocks.
TEST(LedgerModel, VerificationRunsAheadOnlyWithinTheLimit) {
  // Small ranges make the end of the range the tighter bound, as 2 chunks allow a lead of 128 at
  // most. The largest size still leaves 4096 / 2048 = 2 ranges, so two workers can compete for the
  // shard.
  const std::vector<std::size_t> range_chunks = {2, 4, 16, 32};
  const SyntheticRun base = with([](SyntheticRun& r) {
    r.transactions = 4096;
    r.shards = [](std::size_t) { return std::pair<std::size_t, std::size_t>{0, 0}; };
    r.hold = 50'000;
    r.verify = 100;
  });
  const CostModel costs = costs_of(base);
  for (const std::size_t chunks : range_chunks) {
    SCOPED_TRACE(chunks);
    // One set of costs serves every range size, since costs belong to transfers and the plan
    // decides separately how they are grouped.
    const SimulationResult result = run_model(costs, 4, chunks);
    EXPECT_GT(result.chunks_ahead, 0u);
    EXPECT_GT(result.blocked_transfers, 0u);
    EXPECT_GT(result.largest_lead, 0u);
    EXPECT_LE(result.largest_lead, std::min(AHEAD_LIMIT, chunks * CHUNK));
  }
}

TEST(LedgerModel, RecordOrderAndCommentsDoNotMatter) {
  SyntheticTrace written = write_trace(with([](SyntheticRun& r) { r.fail_first_try = {10, 300}; }));
  const SimulationResult in_order = run_model(extract_costs(parse_lines(written.lines)), 3, 4);
  std::vector<std::string> shuffled;
  // Reversal puts the headers after all the records, so the parser cannot rely on having seen the
  // worker or transaction count when it reads a record.
  for (auto line = written.lines.rbegin(); line != written.lines.rend(); ++line) {
    shuffled.push_back(*line);
    shuffled.push_back("# a comment");
    shuffled.push_back("");
  }
  const SimulationResult reversed = run_model(extract_costs(parse_lines(shuffled)), 3, 4);
  EXPECT_EQ(reversed.span_ns, in_order.span_ns);
  EXPECT_EQ(reversed.lock_wait_ns, in_order.lock_wait_ns);
  EXPECT_EQ(reversed.failed_tries, in_order.failed_tries);
}

// Only the hold differs between the two runs, 300 against 9000 ns, so the hold of a combined
// transfer tells which trace supplied it.
TEST(LedgerModel, CombinedCostsAreDeterministicInTheSeed) {
  const SyntheticRun fast;
  const SyntheticRun slow = with([](SyntheticRun& r) { r.hold = 9'000; });
  const std::vector<CostModel> models = {costs_of(fast), costs_of(slow)};
  const CostModel first = combine_costs(models, 5);
  const CostModel again = combine_costs(models, 5);
  const CostModel other = combine_costs(models, 6);
  std::size_t from_slow = 0, differing = 0;
  for (std::size_t i = 0; i < first.transfers.size(); ++i) {
    ASSERT_EQ(first.transfers[i].hold_ns, again.transfers[i].hold_ns);
    ASSERT_TRUE(first.transfers[i].hold_ns == fast.hold || first.transfers[i].hold_ns == slow.hold);
    from_slow += first.transfers[i].hold_ns == slow.hold ? 1 : 0;
    differing += first.transfers[i].hold_ns != other.transfers[i].hold_ns ? 1 : 0;
  }
  // Each trace supplies about half the transfers, and another seed another half.
  EXPECT_GT(from_slow, first.transfers.size() / 4);
  EXPECT_LT(from_slow, first.transfers.size() * 3 / 4);
  EXPECT_GT(differing, first.transfers.size() / 4);
  EXPECT_EQ(run_model(first, 8, 1).span_ns, run_model(again, 8, 1).span_ns);

  // Traces of 1024 and 512 transfers cannot be paired transfer by transfer, so combining them must
  // throw.
  const std::vector<CostModel> mismatched = {costs_of(fast), costs_of(with([](SyntheticRun& r) { r.transactions = 512; }))};
  EXPECT_THROW(combine_costs(mismatched, 1), std::invalid_argument);
}

// Each case damages one line of a valid trace (or removes one) and names
// the line and the complaint the error must carry.
struct Damage {
  const char* name;
  // Edits the lines; returns the 1-based line the error must name, or 0 for
  // a fault of the whole trace.
  std::function<std::size_t(std::vector<std::string>&)> apply;
  const char* complaint;
};

// Returns a 0-based position, unlike the line numbers in errors. Prefixes end in a space so that
// "transfer 0 5 " does not match transfer 50. A missing prefix fails the test but still returns 0,
// so the caller goes on to edit the first line.
std::size_t line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return i;
  }
  ADD_FAILURE() << "no line starts with " << prefix;
  return 0;
}

// Captures both strings by value, because the returned function runs long after these parameters
// are gone.
std::function<std::size_t(std::vector<std::string>&)> replace_line(std::string prefix, std::string replacement) {
  return [prefix, replacement](std::vector<std::string>& lines) {
    const std::size_t at = line_starting(lines, prefix);
    lines[at] = replacement;
    return at + 1;
  };
}

// The size after the push is the 1-based number of the new line, so for a duplicate the error must
// name the second occurrence.
std::function<std::size_t(std::vector<std::string>&)> append_line(std::string line) {
  return [line](std::vector<std::string>& lines) {
    lines.push_back(line);
    return lines.size();
  };
}

// Returns 0 because a record that is absent has no line to name.
std::function<std::size_t(std::vector<std::string>&)> remove_line(std::string prefix) {
  return [prefix](std::vector<std::string>& lines) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line_starting(lines, prefix)));
    return std::size_t{0};
  };
}

TEST(LedgerModel, MalformedTracesAreRejectedWithTheLine) {
  // Transfer 5 of the synthetic run has shards 3 and 6 and runs at about
  // 70 us, long after its chunk and long before the next.
  const std::vector<Damage> cases = {
      {"unknown record", append_line("lock 0 1 2"), "unknown record 'lock'"},
      {"missing field", replace_line("transfer 0 5 ", "transfer 0 5 3 6 1 2 3 4 0 0"),
       "'transfer' takes 12 field(s), found 10"},
      {"extra field", replace_line("range 0 0 ", "range 0 0 256 0 1 2"), "'range' takes 5 field(s), found 6"},
      {"not a number", replace_line("chunk 0 64 ", "chunk 0 64 64 x 1 2"),
       "START_NS of 'chunk' is not an integer: 'x'"},
      {"negative count", replace_line("transfer 0 5 ", "transfer 0 5 3 6 1 2 3 4 -1 0 0 0"),
       "FAILED_TRIES of 'transfer' is not a non-negative integer: '-1'"},
      {"header twice", append_line("workers 1"), "'workers' given twice (first on line 1)"},
      {"clock read twice", [](std::vector<std::string>& lines) {
         lines.insert(lines.begin(), {"clock_read_ns 25.5", "clock_read_ns 26"});
         return std::size_t{2};
       },
       "'clock_read_ns' given twice (first on line 1)"},
      {"clock read not a number", append_line("clock_read_ns fast"),
       "NS of 'clock_read_ns' is not a non-negative number: 'fast'"},
      {"header missing", remove_line("span_ns "), "no 'span_ns' line"},
      {"no workers", replace_line("workers ", "workers 0"), "workers must be at least 1"},
      {"other chunk size", replace_line("verify_chunk ", "verify_chunk 32"),
       "verify_chunk 32 is not the runtime's 64"},
      {"times reversed", replace_line("transfer 0 5 ", "transfer 0 5 3 6 10 20 15 30 0 0 0 0"),
       "LOCKED_NS 15 is before PREPARED_NS 20"},
      {"worker out of range", replace_line("range 0 0 ", "range 3 0 256 2000 3000"),
       "worker 3 is not below workers 1"},
      {"shard out of range", replace_line("transfer 0 5 ", "transfer 0 5 16 6 1 2 3 4 0 0 0 0"),
       "shard 16 is not below 16"},
      {"index past the end", append_line("transfer 0 1024 1 1 1 2 3 4 0 0 0 0"),
       "ends at transfer 1025, past transactions 1024"},
      {"transfer twice", append_line("transfer 0 5 3 6 1 2 3 4 0 0 0 0"), "transfer 5 given twice (first on line"},
      {"transfer missing", remove_line("transfer 0 5 "), "no transfer record for index 5"},
      {"range missing", remove_line("range 0 256 "), "no range covers transfers [256, 512)"},
      {"chunk missing", remove_line("chunk 0 64 "), "no chunk verifies transfers [64, 128)"},
      {"empty range", append_line("range 0 7 7 0 0"), "range [7, 7) is empty"},
      {"chunk too long", replace_line("chunk 0 64 ", "chunk 0 64 65 0 1 2"), "chunk COUNT 65 is not within [1, 64]"},
      {"failed tries without chunks", replace_line("transfer 0 5 ", "transfer 0 5 3 6 70000 70100 70120 70420 2 0 0 0"),
       "2 failed tries, but 0 chunk(s) of its worker between BEGIN_NS and PREPARED_NS"},
  };
  std::vector<std::string> valid = write_trace(SyntheticRun{}).lines;
  // Establishes that the undamaged trace parses; otherwise a case could be rejected for a reason
  // unrelated to its damage.
  ASSERT_NO_THROW(parse_lines(valid));
  valid.push_back("clock_read_ns 27.25");
  EXPECT_DOUBLE_EQ(parse_lines(valid).clock_read_ns, 27.25);
  // The extra header must go again, or the case that appends a bad clock_read_ns line would be
  // starting from a trace that already has one.
  valid.pop_back();
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.name);
    std::vector<std::string> lines = valid;
    const std::size_t line = damage.apply(lines);
    const std::string where = line == 0 ? "synthetic: " : "synthetic:" + std::to_string(line) + ": ";
    try {
      parse_lines(lines);
      ADD_FAILURE() << "accepted";
    } catch (const TraceError& error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.starts_with(where)) << message;
      EXPECT_NE(message.find(damage.complaint), std::string::npos) << message;
    }
  }
}

// A plan comes from the caller, so simulate has to check it: ranges must leave no gap, reach the
// last transfer and break only at multiples of 64, which a boundary at 100 does not.
TEST(LedgerModel, PlannedRangesMustCoverTheTransfersInWholeChunks) {
  const CostModel costs = costs_of(SyntheticRun{});
  const std::vector<std::pair<const char*, RangePlanner>> planners = {
      {"gap", [](std::size_t count, std::size_t, std::size_t) { return std::vector<IndexRange>{{0, 64}, {128, count}}; }},
      {"short", [](std::size_t, std::size_t, std::size_t) { return std::vector<IndexRange>{{0, 512}}; }},
      {"split chunk", [](std::size_t count, std::size_t, std::size_t) {
         return std::vector<IndexRange>{{0, 100}, {100, count}};
       }},
      {"none", RangePlanner()},
  };
  for (const auto& [name, planner] : planners) {
    SCOPED_TRACE(name);
    EXPECT_THROW(simulate(costs, SimulationParameters{.workers = 2, .verify_ns_per_signature = 1, .plan_ranges = planner}),
                 std::invalid_argument);
  }
  EXPECT_THROW(fixed_chunk_ranges(0), std::invalid_argument);
}

}  // namespace
}  // namespace torvel::ledger_model
