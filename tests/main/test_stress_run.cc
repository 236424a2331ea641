#include "main/stress_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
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
