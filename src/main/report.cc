/*
 * Turns the run's counts and duration into the final text report. The rate is computed once, then
 * used both as printed text and to choose the status line. Output goes line by line through the
 * caller's writer, so nothing here touches a stream directly.
 */
#include "main/report.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace torvel::main {

std::string separator_line() { return std::string(SEPARATOR_WIDTH, '='); }

std::string format_fixed(double value, int decimals) {
  if (std::isinf(value) && value > 0) return "inf";
  // to_chars is exact and locale-independent; the largest double has 309
  // integer digits.
  char digits[std::numeric_limits<double>::max_exponent10 + 32 + 8];
  // The buffer holds 348 characters: after a sign, 309 digits and the point, 37 decimals still
  // fit. to_chars adds no terminator, so the string ends at result.ptr.
  const auto result = std::to_chars(digits, digits + sizeof(digits), value,
                                    std::chars_format::fixed, decimals);
  return std::string(digits, result.ptr);
}

double throughput(std::uint64_t configured_count, double elapsed_seconds) {
  // A span of zero yields infinity, which format_fixed prints as "inf" and which passes the first
  // test in status_line.
  if (elapsed_seconds == 0.0) return std::numeric_limits<double>::infinity();
  return static_cast<double>(configured_count) / elapsed_seconds;
}

std::string_view status_line(double transactions_per_second) {
  // The first threshold reached decides, so the order of the tests matters; a rate equal to a
  // threshold counts as reaching it.
  if (transactions_per_second >= TARGET_TPS) return "   Status: ✅ TARGET EXCEEDED!";
  if (transactions_per_second >= MIDDLE_TPS) return "   Status: ⚠️  Above Solana (65k), below target";
  if (transactions_per_second >= BASELINE_TPS) return "   Status: ⚠️  Below target, above Solana";
  return "   Status: ❌ Below Solana baseline";
}

void print_report(std::uint64_t configured_count, std::uint64_t success_count,
                  std::uint64_t failure_count, double elapsed_seconds,
                  const std::shared_ptr<ledger::Runtime>& runtime, const LineWriter& write_line) {
  // Uses the configured count, not the successes: 1,000 configured with 900 succeeding in 2 s
  // still gives 500.
  const double tps = throughput(configured_count, elapsed_seconds);
  const std::string tps_text = format_fixed(tps, 0);

  write_line("");
  write_line(separator_line());
  write_line("📈 RESULTS:");
  write_line(separator_line());
  write_line("   Total Processed: " + std::to_string(success_count));
  write_line("   Failed: " + std::to_string(failure_count));
  write_line("   Duration: " + format_fixed(elapsed_seconds, 3) + "s");
  write_line("   Average TPS: " + tps_text);
  write_line("");
  write_line("🎯 Performance Analysis:");
  write_line("   Target TPS: 210,000");
  write_line("   Achieved TPS: " + tps_text);
  // Takes the unrounded rate, so 99.6 is compared as 99.6 although it prints as 100.
  write_line(status_line(tps));
  write_line("");
  write_line("💡 Optimization Opportunities:");
  write_line("   1. Parallel transaction processing (multi-threading)");
  write_line("   2. SIMD batch processing");
  write_line("   3. Lock-free data structures");
  write_line("   4. GPU signature verification");
  write_line("");
  write_line("🔍 Verification:");
  // Comes from the runtime itself rather than from success_count, so a reader can compare the two;
  // no check is made here.
  const std::uint64_t processed = runtime->processed_count();
  write_line("   Runtime processed count: " + std::to_string(processed));
  write_line("");
}

}  // namespace torvel::main
