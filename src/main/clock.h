// The monotonic clock of the timed span.
//
// Thread-safety: stateless; any thread.
#pragma once

#include <cstdint>

namespace torvel::main {

struct Instant {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;  // 0..999'999'999
};

struct Elapsed {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0..999'999'999

  // Whole seconds as double plus nanoseconds / 1e9.
  double to_seconds() const {
    return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
  }
};

// The current instant of CLOCK_MONOTONIC. A failed read is a fatal stop.
Instant monotonic_now();

// The time from `start` to `end`; zero when `end` is not later than `start`.
Elapsed elapsed_between(const Instant& start, const Instant& end);

}  // namespace torvel::main
