#include "support/shared_mutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace torvel {
namespace {

using namespace std::chrono_literals;

TEST(SharedMutex, TryLockFailsWhileHeldInEitherMode) {
  SharedMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();

  mutex.lock_shared();
  mutex.lock_shared();  // shared holders coexist
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock_shared();
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock_shared();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

// Writers bump two plain counters in two steps; readers must never see them
// apart, and no increment may be lost. Twice as many threads as cores, so
// waiters both spin and sleep.
TEST(SharedMutex, WritersExcludeEveryoneAndReadersSeeWholeUpdates) {
  SharedMutex mutex;
  std::uint64_t first = 0, second = 0;
  std::atomic<int> torn_reads{0};
  constexpr int WRITERS = 2, READERS = 2, ROUNDS = 20000;
  std::vector<std::thread> threads;
  for (int w = 0; w < WRITERS; ++w) {
    threads.emplace_back([&] {
      for (int round = 0; round < ROUNDS; ++round) {
        ExclusiveLock lock(mutex);
        ++first;
        ++second;
      }
    });
  }
  for (int r = 0; r < READERS; ++r) {
    threads.emplace_back([&] {
      for (int round = 0; round < ROUNDS; ++round) {
        SharedLock lock(mutex);
        if (first != second) torn_reads.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(torn_reads.load(), 0);
  EXPECT_EQ(first, std::uint64_t{WRITERS} * ROUNDS);
  EXPECT_EQ(second, first);
}

// A waiter that has given up spinning and gone to sleep must be woken by the
// release, in each pairing of modes (a lost wake-up hangs the test).
TEST(SharedMutex, ASleepingWaiterIsWokenByTheRelease) {
  struct Case {
    const char* name;
    bool holder_exclusive;
    bool waiter_exclusive;
  };
  const Case cases[] = {
      {"writer waits for writer", true, true},
      {"reader waits for writer", true, false},
      {"writer waits for the last reader", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedMutex mutex;
    if (c.holder_exclusive) {
      mutex.lock();
    } else {
      mutex.lock_shared();
    }
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
      if (c.waiter_exclusive) {
        ExclusiveLock lock(mutex);
        acquired = true;
      } else {
        SharedLock lock(mutex);
        acquired = true;
      }
    });
    std::this_thread::sleep_for(50ms);  // far past the spinning
    EXPECT_FALSE(acquired.load());
    if (c.holder_exclusive) {
      mutex.unlock();
    } else {
      mutex.unlock_shared();
    }
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_TRUE(mutex.try_lock());  // left free
    mutex.unlock();
  }
}

// Several waiters asleep at once, in each mix of modes: a release wakes one
// of them, and each that gets the lock wakes the next when it lets go, so
// all of them get it in the end and the lock is left free (a lost wake-up
// hangs the test). Each waiter holds the lock for a while, so the others
// fall asleep again behind it.
TEST(SharedMutex, EverySleeperIsWokenInTurn) {
  struct Case {
    const char* name;
    bool holder_exclusive;
    std::vector<bool> waiters_exclusive;
  };
  const Case cases[] = {
      {"writers wait for a writer", true, {true, true, true, true}},
      {"readers wait for a writer", true, {false, false, false, false}},
      {"a mix waits for a writer", true, {true, false, true, false, false}},
      {"writers wait for a reader", false, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedMutex mutex;
    std::uint64_t writes = 0;
    if (c.holder_exclusive) {
      mutex.lock();
    } else {
      mutex.lock_shared();
    }
    std::atomic<int> started{0};
    std::atomic<int> acquired{0};
    std::vector<std::thread> waiters;
    for (const bool exclusive : c.waiters_exclusive) {
      waiters.emplace_back([&, exclusive] {
        started.fetch_add(1);
        if (exclusive) {
          ExclusiveLock lock(mutex);
          ++writes;
          acquired.fetch_add(1);
          std::this_thread::sleep_for(5ms);
        } else {
          SharedLock lock(mutex);
          acquired.fetch_add(1);
          std::this_thread::sleep_for(5ms);
        }
      });
    }
    while (started.load() < static_cast<int>(c.waiters_exclusive.size())) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);  // far past the spinning
    EXPECT_EQ(acquired.load(), 0);
    if (c.holder_exclusive) {
      mutex.unlock();
    } else {
      mutex.unlock_shared();
    }
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(acquired.load(), static_cast<int>(c.waiters_exclusive.size()));
    EXPECT_EQ(writes, static_cast<std::uint64_t>(std::count(c.waiters_exclusive.begin(), c.waiters_exclusive.end(), true)));
    EXPECT_TRUE(mutex.try_lock());  // left free
    mutex.unlock();
  }
}

// While the second lock is taken, a spinning lock_pair leaves the first free
// for others; past its spin limit it holds the first and waits for the
// second. Either way it ends holding both once the second is released.
TEST(LockPair, HoldsNeitherWhileSpinningAndBothAtTheEnd) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds spin_limit;
    bool first_held_while_waiting;
  };
  const Case cases[] = {{"spinning", std::chrono::seconds(30), false}, {"past the spin limit", 0ns, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedMutex first, second;
    second.lock();
    std::atomic<bool> holds_both{false};
    std::thread waiter([&] {
      std::unique_lock first_lock(first, std::defer_lock);
      std::unique_lock second_lock(second, std::defer_lock);
      lock_pair(first_lock, second_lock, c.spin_limit);
      holds_both = true;
      std::this_thread::sleep_for(20ms);
    });
    // Give the waiter time to be in its wait, then look at the first lock.
    std::this_thread::sleep_for(50ms);
    bool first_was_free = false;
    for (int look = 0; look < 20 && !first_was_free; ++look) {
      if (first.try_lock()) {
        first_was_free = true;
        first.unlock();
      }
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(first_was_free, !c.first_held_while_waiting);
    EXPECT_FALSE(holds_both.load());
    second.unlock();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!holds_both && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(holds_both.load());
    EXPECT_FALSE(first.try_lock());
    EXPECT_FALSE(second.try_lock());
    waiter.join();
    EXPECT_TRUE(first.try_lock() && second.try_lock()) << "released when the guards went";
  }
}

}  // namespace
}  // namespace torvel
