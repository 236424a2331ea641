/*
 * Reads the monotonic clock and turns two readings into a span, working in total nanoseconds so no
 * borrow between fields is needed.
 */
#include "main/clock.h"

#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/fatal.h"

namespace torvel::main {

Instant monotonic_now() {
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    fatal(FatalKind::clock_failed, std::string("cannot read the monotonic clock: ") + std::strerror(errno));
  }
  return Instant{now.tv_sec, now.tv_nsec};
}

Elapsed elapsed_between(const Instant& start, const Instant& end) {
  constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;
  const std::int64_t start_nanos = start.seconds * NANOS_PER_SECOND + start.nanoseconds;
  const std::int64_t end_nanos = end.seconds * NANOS_PER_SECOND + end.nanoseconds;
  // Must precede the unsigned casts, where a negative span would wrap to a huge one.
  if (end_nanos <= start_nanos) return Elapsed{};
  const std::int64_t span = end_nanos - start_nanos;
  // From 1.9 s to 3.1 s, 1,200,000,000 ns splits into 1 s and 200,000,000 ns.
  return Elapsed{static_cast<std::uint64_t>(span / NANOS_PER_SECOND),
                 static_cast<std::uint32_t>(span % NANOS_PER_SECOND)};
}

}  // namespace torvel::main
