// A reader-writer lock annotated for Clang's thread-safety analysis, and its
// scoped guards. Data guarded by a SharedMutex is declared GUARDED_BY(it);
// functions that expect it held say REQUIRES / REQUIRES_SHARED, so a Clang
// build with -Wthread-safety reports any access made without the lock. Other
// compilers ignore the annotations.
//
// The lock is one 32-bit word: taking and releasing it uncontended is one
// atomic read-modify-write each, on a word that sits beside the data it
// guards (std::shared_mutex is 56 bytes with two such operations per side).
// Neither mode is preferred: a steady stream of readers can hold off a
// writer, which the ledger never produces (its transfers lock exclusively).
//
// Waiting. The ledger holds a lock for one map operation, so nearly every
// wait is over within a few holds; a thread put to sleep, on the other hand,
// costs its waker a system call and itself a scheduler round trip (on a
// virtual machine, an interrupt to a halted virtual processor as well),
// whose time is long and sometimes very long next to a hold. So a thread
// that finds the lock taken first spins on the word with the processor's
// spin-wait hint, for a bounded time (WAIT_SPIN_LIMIT) measured
// on the clock rather than counted in hints, since what one hint costs
// varies several times over between processors. That bound is about what a
// sleep and a wake-up cost together, the classic choice that keeps a wait
// within twice its best possible cost whatever the hold turns out to be.
// Only a thread still waiting then goes to sleep on the word (a futex on
// Linux), after setting SLEEPERS in it.
//
// Waking. A release that finds SLEEPERS clears it and wakes one sleeper,
// not all: waking all only makes them race for the one lock and most go
// back to sleep. No wake-up is lost, because every thread that has slept
// takes the lock with SLEEPERS set again (and sets it again before sleeping
// anew), so its own release wakes the next sleeper: while anyone sleeps,
// either the word says so or a woken thread that will say so is on its way.
// The price is one wake-up call with nobody to wake after the last sleeper.
//
// Two locks at once (lock_pair). Waiting for the second lock while holding
// the first keeps the first from everyone for the whole wait; with many
// threads over a few locks such waits chain into convoys. So lock_pair
// spins until both are free together and takes them then, holding neither
// meanwhile, and only after the spin limit takes them one after the other
// (in the order given, which must be a global order, so that no two
// waiters deadlock), sleeping if need be.
//
// Thread-safety: a SharedMutex is itself safe to use from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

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
#define EXCLUDES(...) TORVEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TORVEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TORVEL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TORVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TORVEL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TORVEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TORVEL_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) TORVEL_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TORVEL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace torvel {

// How long a waiter spins before it sleeps: about a sleep and a wake-up
// together (see above).
inline constexpr std::chrono::nanoseconds WAIT_SPIN_LIMIT = std::chrono::microseconds(40);

// The processor's hint that the thread is spinning on a memory word (pause
// on x86, yield on ARM); nothing elsewhere. For any busy-wait loop.
inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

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
    if (state_.exchange(0, std::memory_order_release) & SLEEPERS) wake_one();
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

  // Whether the lock was free in either mode at the moment of reading: only
  // a hint for a thread spinning before it tries.
  bool looks_free() const { return (state_.load(std::memory_order_relaxed) & ~SLEEPERS) == 0; }

 private:
  // state_: WRITER while held exclusively, else the number of shared
  // holders; SLEEPERS while a thread may be asleep waiting for a release
  // (set by every thread that has slept, until a release clears it).
  static constexpr std::uint32_t WRITER = 1u << 31;
  static constexpr std::uint32_t SLEEPERS = 1u << 30;

  // The waiting halves of lock and lock_shared: spin, then sleep.
  void lock_contended();
  void lock_shared_contended();
  // Both of them: waits until the word has none of the `blocking` bits, then
  // replaces it with take(word) if it is still unchanged (with SLEEPERS set
  // too once this thread has slept), else waits again.
  template <class Take>
  void acquire_contended(std::uint32_t blocking, Take take);
  // The last shared holder's release when SLEEPERS was set: clears it and
  // wakes one sleeper, unless another release has done so meanwhile.
  void wake_sleepers();
  // Wakes one thread asleep on the word, if any.
  void wake_one();

  std::atomic<std::uint32_t> state_{0};
};

// Takes the two guards' locks exclusively (two different locks, in a global
// order): both together once both are free, spinning until then for up to
// `spin_limit`, else first then second. The guards must own nothing yet.
void lock_pair(std::unique_lock<SharedMutex>& first, std::unique_lock<SharedMutex>& second,
               std::chrono::nanoseconds spin_limit = WAIT_SPIN_LIMIT);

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
