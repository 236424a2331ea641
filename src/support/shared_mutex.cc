#include "support/shared_mutex.h"

#include <chrono>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace torvel {
namespace {

// Spin-wait hints between two readings of the clock, and before the first:
// a wait this short needs no clock at all.
constexpr int SPINS_PER_CLOCK_READ = 32;

// A waiter's time to spin, read on the clock only every
// SPINS_PER_CLOCK_READ spins and counted from the first reading.
class SpinBudget {
 public:
  explicit SpinBudget(std::chrono::nanoseconds limit) : limit_(limit) {}
  // Counts one spin; true once `limit` has passed.
  bool spent() {
    if (++spins_ % SPINS_PER_CLOCK_READ != 0) return false;
    const auto now = std::chrono::steady_clock::now();
    if (spins_ == SPINS_PER_CLOCK_READ) {
      deadline_ = now + limit_;
      return false;
    }
    return now >= deadline_;
  }

 private:
  std::chrono::nanoseconds limit_;
  int spins_ = 0;
  std::chrono::steady_clock::time_point deadline_{};
};

#if defined(__linux__)
// The futex calls themselves, on the word alone: the standard library's
// atomic wait adds spinning with sched_yield and a shared table of waiter
// counts, neither of which this lock needs.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  // Returns at once if the word no longer holds `expected`; a wake-up, a
  // signal or a spurious return all lead the caller to look again.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake_one(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
#else
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  word.wait(expected, std::memory_order_relaxed);
}

void futex_wake_one(std::atomic<std::uint32_t>& word) { word.notify_one(); }
#endif

}  // namespace

template <class Take>
void SharedMutex::acquire_contended(std::uint32_t blocking, Take take) {
  std::uint32_t slept = 0;  // SLEEPERS once this thread has slept
  for (;;) {
    // Spin until the lock is free or WAIT_SPIN_LIMIT has passed.
    SpinBudget budget(WAIT_SPIN_LIMIT);
    for (;;) {
      std::uint32_t state = state_.load(std::memory_order_relaxed);
      if ((state & blocking) == 0) {
        if (state_.compare_exchange_weak(state, take(state) | slept, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          return;
        }
        continue;
      }
      if (budget.spent()) break;
      spin_pause();
    }
    // Announce the sleep; a release after this sees SLEEPERS and wakes one
    // sleeper, and one that came before changed the word, so the wait
    // returns at once.
    const std::uint32_t state = state_.fetch_or(SLEEPERS, std::memory_order_relaxed) | SLEEPERS;
    if ((state & blocking) != 0) futex_wait(state_, state);
    slept = SLEEPERS;
  }
}

void SharedMutex::lock_contended() {
  // Free of the writer and of readers; sleepers do not count.
  acquire_contended(~SLEEPERS, [](std::uint32_t state) { return state | WRITER; });
}

void SharedMutex::lock_shared_contended() {
  acquire_contended(WRITER, [](std::uint32_t state) { return state + 1; });
}

void SharedMutex::wake_sleepers() {
  // If another release cleared the bit meanwhile, it woke a sleeper itself.
  // A thread that took the lock meanwhile may lose the bit here, but the
  // thread woken here sets it again (taking the lock or going back to
  // sleep), so the remaining sleepers are still woken in turn.
  if (state_.fetch_and(~SLEEPERS, std::memory_order_relaxed) & SLEEPERS) wake_one();
}

void SharedMutex::wake_one() { futex_wake_one(state_); }

void lock_pair(std::unique_lock<SharedMutex>& first, std::unique_lock<SharedMutex>& second,
               std::chrono::nanoseconds spin_limit) {
  SpinBudget budget(spin_limit);
  do {
    if (first.mutex()->looks_free() && second.mutex()->looks_free()) {
      if (first.try_lock()) {
        if (second.try_lock()) return;
        first.unlock();
      }
    }
    spin_pause();
  } while (!budget.spent());
  first.lock();
  second.lock();
}

}  // namespace torvel
