#include "main/stress_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "main/clock.h"
#include "main/worker_pool.h"

namespace torvel::main {
namespace {

// Outcome i must belong to transaction i whichever worker ran it: breaking a
// few known records must fail exactly those slots.
TEST(ExecuteInParallel, OutcomeSlotsFollowTransactionOrder) {
  std::vector<ledger::Transaction> transactions = generate_transactions(600);
  ASSERT_EQ(transactions.size(), 600u);
  const std::set<std::size_t> broken = {0, 1, 299, 300, 517, 599};
  for (std::size_t index : broken) transactions[index].signature[0] ^= 0x01;

  ledger::Runtime runtime;
  // Prefilled with a text no transfer produces, so an unwritten slot shows.
  std::vector<ledger::TransactionOutcome> outcomes(transactions.size(),
                                                   ledger::TransactionOutcome::failure("not written"));
  execute_in_parallel(runtime, transactions, outcomes);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].failure_text(), broken.contains(i) ? ledger::INVALID_SIGNATURE : "") << "slot " << i;
  }
  EXPECT_EQ(runtime.processed_count(), transactions.size() - broken.size());
}

// Every index once, never on the calling thread, and every range boundary a
// multiple of the granule except the end of the last range.
TEST(WorkerPool, CoversEveryIndexOnceInWholeGranulesWithoutTheCaller) {
  WorkerPool& pool = WorkerPool::instance();
  EXPECT_GE(pool.worker_count(), 1u);
  struct Case {
    std::size_t count, granule;
  };
  const Case cases[] = {{100000, 1}, {100000, 64}, {100003, 64}, {5, 64}, {0, 64}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> visits(c.count);
    std::atomic<bool> caller_ran_work{false};
    std::atomic<bool> range_misaligned{false};
    const auto caller = std::this_thread::get_id();
    pool.for_each_range(c.count, c.granule, [&](std::size_t begin, std::size_t end) {
      if (std::this_thread::get_id() == caller) caller_ran_work = true;
      if (begin % c.granule != 0 || (end % c.granule != 0 && end != c.count) || begin >= end) {
        range_misaligned = true;
      }
      for (std::size_t i = begin; i < end; ++i) visits[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(visits[i].load(), 1) << "index " << i << " of " << c.count << ", granule " << c.granule;
    }
    EXPECT_FALSE(caller_ran_work.load()) << c.count << ", granule " << c.granule;
    EXPECT_FALSE(range_misaligned.load()) << c.count << ", granule " << c.granule;
  }
  EXPECT_THROW(pool.for_each_range(10, 0, [](std::size_t, std::size_t) {}), std::invalid_argument);
}

// The plan covers [0, count) in order with ranges of whole granules, as near
// equal as the granules allow, never longer than MAX_RANGE_GRANULES, and at
// least MIN_RANGES_PER_WORKER per worker where there are granules enough.
TEST(WorkerPool, PlansNearEqualRangesOfWholeGranules) {
  constexpr std::size_t MAX = WorkerPool::MAX_RANGE_GRANULES;
  constexpr std::size_t PER_WORKER = WorkerPool::MIN_RANGES_PER_WORKER;
  struct Case {
    std::size_t count, granule, workers, expected_ranges;
  };
  const Case cases[] = {
      {205000, 64, 2, 401},     // 3,204 chunks of at most 8: 401 ranges
      {205000, 64, 32, 534},    // 3,204 chunks for 512 ranges: 6 chunks each
      {205000, 64, 256, 3204},  // fewer chunks than 16 per worker: single chunks
      {100003, 64, 1, 196},     // a short last granule
      {5, 64, 4, 1},
      {0, 64, 2, 0},
      {64 * PER_WORKER * 3, 64, 3, PER_WORKER * 3},  // exactly one granule each
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " in granules of " << c.granule << " for " << c.workers);
    const auto plan = WorkerPool::plan_ranges(c.count, c.granule, c.workers);
    EXPECT_EQ(plan.size(), c.expected_ranges);
    std::size_t expected_begin = 0, shortest = SIZE_MAX, longest = 0;
    for (const auto& [begin, end] : plan) {
      ASSERT_EQ(begin, expected_begin);
      ASSERT_LT(begin, end);
      EXPECT_EQ(begin % c.granule, 0u);
      EXPECT_TRUE(end % c.granule == 0 || end == c.count);
      const std::size_t granules = (end - begin + c.granule - 1) / c.granule;
      shortest = std::min(shortest, granules);
      longest = std::max(longest, granules);
      expected_begin = end;
    }
    EXPECT_EQ(expected_begin, c.count);
    if (!plan.empty()) {
      EXPECT_LE(longest, MAX);
      EXPECT_LE(longest - shortest, 1u);
    }
  }
  EXPECT_THROW(WorkerPool::plan_ranges(10, 0, 2), std::invalid_argument);
}

// The pool runs exactly its plan's ranges, and the worker count is fixed
// once the pool exists.
TEST(WorkerPool, RunsItsPlanAndKeepsItsWorkerCount) {
  WorkerPool& pool = WorkerPool::instance();
  EXPECT_FALSE(WorkerPool::use_worker_count(pool.worker_count() + 3));
  EXPECT_FALSE(WorkerPool::use_worker_count(0));
  const std::size_t count = 20011, granule = 64;
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::size_t>> ran;
  pool.for_each_range(count, granule, [&](std::size_t begin, std::size_t end) {
    std::lock_guard lock(mutex);
    ran.emplace_back(begin, end);
  });
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, WorkerPool::plan_ranges(count, granule, pool.worker_count()));
}

TEST(WorkerPool, FaultInsideATaskReachesTheCaller) {
  EXPECT_THROW(WorkerPool::instance().for_each_range(
                   1000, 1,
                   [](std::size_t begin, std::size_t end) {
                     if (begin <= 500 && 500 < end) throw std::runtime_error("task fault");
                   }),
               std::runtime_error);
}

TEST(ElapsedBetween, IsNeverNegative) {
  struct Case {
    Instant start, end;
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
  };
  const Case cases[] = {
      {{10, 0}, {12, 250'000'000}, 2, 250'000'000},
      {{10, 900'000'000}, {11, 100'000'000}, 0, 200'000'000},
      {{5, 5}, {5, 5}, 0, 0},
      {{7, 0}, {6, 999'999'999}, 0, 0},
  };
  for (const Case& c : cases) {
    const Elapsed elapsed = elapsed_between(c.start, c.end);
    EXPECT_EQ(elapsed.seconds, c.seconds);
    EXPECT_EQ(elapsed.nanoseconds, c.nanoseconds);
  }
  EXPECT_EQ((Elapsed{2, 250'000'000}.to_seconds()), 2.25);
}

}  // namespace
}  // namespace torvel::main
