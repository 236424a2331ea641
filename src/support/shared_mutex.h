// A reader-writer lock annotated for Clang's thread-safety analysis, and its
// scoped guards. Data guarded by a SharedMutex is declared GUARDED_BY(it);
// functions that expect it held say REQUIRES / REQUIRES_SHARED, so a Clang
// build with -Wthread-safety reports any access made without the lock. Other
// compilers ignore the annotations.
//
// The lock is one 32-bit word: taking and releasing it uncontended is one
// atomic read-modify-write each, on a word that sits beside the data it
// guards (std::shared_mutex is 56 bytes with two such operations per side).
// A thread that finds it taken spins briefly (holds last one map operation)
// and then sleeps on the word (futex) until a release wakes it. Neither mode
// is preferred: a steady stream of readers can hold off a writer, which the
// ledger never produces (its transfers lock exclusively).
//
// Thread-safety: a SharedMutex is itself safe to use from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__clang__)
#define TORVEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TORVEL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TORVEL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TORVEL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TORVEL_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) TORVEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TORVEL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) TORVEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TORVEL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TORVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TORVEL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TORVEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TORVEL_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) TORVEL_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TORVEL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace torvel {

class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() {
    if (!try_lock()) lock_contended();
  }
  bool try_lock() TRY_ACQUIRE(true) {
    std::uint32_t free = state_.load(std::memory_order_relaxed) & SLEEPERS;
    return state_.compare_exchange_strong(free, free | WRITER, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  void unlock() RELEASE() {
    if (state_.exchange(0, std::memory_order_release) & SLEEPERS) state_.notify_all();
  }
  void lock_shared() ACQUIRE_SHARED() {
    std::uint32_t state = state_.load(std::memory_order_relaxed);
    if ((state & WRITER) != 0 ||
        !state_.compare_exchange_strong(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      lock_shared_contended();
    }
  }
  void unlock_shared() RELEASE_SHARED() {
    const std::uint32_t before = state_.fetch_sub(1, std::memory_order_release);
    if ((before & ~SLEEPERS) == 1 && (before & SLEEPERS) != 0) wake_sleepers();
  }

  // Tells the analysis the lock is held where it cannot see the locking
  // (locks chosen at run time); checks nothing at run time.
  void assert_held() const ASSERT_CAPABILITY(this) {}

 private:
  // state_: WRITER while held exclusively, else the number of shared
  // holders; SLEEPERS while a thread may be asleep waiting for a release.
  static constexpr std::uint32_t WRITER = 1u << 31;
  static constexpr std::uint32_t SLEEPERS = 1u << 30;

  // The waiting halves of lock and lock_shared: spin, then sleep.
  void lock_contended();
  void lock_shared_contended();
  // Both of them: waits until the word has none of the `blocking` bits, then
  // replaces it with take(word) if it is still unchanged, else waits again.
  template <class Take>
  void acquire_contended(std::uint32_t blocking, Take take);
  // Clears SLEEPERS and wakes every sleeper (each retries, and sleeps again
  // if the lock is still taken).
  void wake_sleepers();

  std::atomic<std::uint32_t> state_{0};
};

// Holds `mutex` exclusively for the guard's scope.
class SCOPED_CAPABILITY ExclusiveLock {
 public:
  explicit ExclusiveLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~ExclusiveLock() RELEASE() { mutex_.unlock(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds `mutex` in shared mode for the guard's scope.
class SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
  ~SharedLock() RELEASE() { mutex_.unlock_shared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace torvel
