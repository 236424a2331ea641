#include "support/shared_mutex.h"

namespace torvel {
namespace {

// Attempts before a waiter sleeps: a holder keeps the lock for one map
// operation, well under a microsecond, except while a map grows.
constexpr int SPINS_BEFORE_SLEEP = 128;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

template <class Take>
void SharedMutex::acquire_contended(std::uint32_t blocking, Take take) {
  for (int spin = 0;; ++spin) {
    std::uint32_t state = state_.load(std::memory_order_relaxed);
    if ((state & blocking) == 0) {
      if (state_.compare_exchange_weak(state, take(state), std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
      continue;
    }
    if (spin < SPINS_BEFORE_SLEEP) {
      relax();
      continue;
    }
    // Announce the sleep; a release that comes after this sees SLEEPERS and
    // wakes us, one that came before changed the word and wait returns.
    state = state_.fetch_or(SLEEPERS, std::memory_order_relaxed) | SLEEPERS;
    if ((state & blocking) != 0) state_.wait(state, std::memory_order_relaxed);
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
  state_.fetch_and(~SLEEPERS, std::memory_order_relaxed);
  state_.notify_all();
}

}  // namespace torvel
