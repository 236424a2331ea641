// The results report printed after the timed span: counts, duration,
// throughput, the verdict against the target and thresholds, the fixed list of
// optimisation ideas and the runtime's own processed count.
//
// Thread-safety: main thread only; reads the runtime's count under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ledger/runtime/runtime.h"
#include "main/console.h"

namespace torvel::main {

inline constexpr double TARGET_TPS = 210000.0;
inline constexpr double MIDDLE_TPS = 105000.0;
inline constexpr double BASELINE_TPS = 65000.0;
inline constexpr std::size_t SEPARATOR_WIDTH = 70;

using LineWriter = std::function<void(std::string_view)>;

// SEPARATOR_WIDTH '=' characters, in storage of its own.
std::string separator_line();

// `value` in fixed point with `decimals` digits after the point, rounded from
// the exact double to nearest with ties to even; never an exponent or a '+'.
// Positive infinity is "inf".
std::string format_fixed(double value, int decimals);

// Configured count / elapsed seconds; +infinity when no time elapsed.
double throughput(std::uint64_t configured_count, double elapsed_seconds);

// The status line for an unrounded throughput: the first threshold it reaches
// (>=) of TARGET_TPS, MIDDLE_TPS, BASELINE_TPS, or the below-baseline line.
std::string_view status_line(double transactions_per_second);

// Writes the 23-line report through `write_line`. The runtime's processed
// count is read (shared lock) after the "🔍 Verification:" line is written.
void print_report(std::uint64_t configured_count, std::uint64_t success_count,
                  std::uint64_t failure_count, double elapsed_seconds,
                  const std::shared_ptr<ledger::Runtime>& runtime,
                  const LineWriter& write_line = print_line);

}  // namespace torvel::main
