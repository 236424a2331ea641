/*
 * Pins down the figures and wording of the results report. The number formatter, the rate and the
 * status thresholds are first tested alone at their boundary values. The fixture then passes
 * print_report a callback that collects its lines in a vector, so the later tests can compare the
 * whole report or pick out lines by index. The fixture fixes the configured count at 205000, and
 * the rate is worked out from that count, not from the successes passed in.
 */
#include "main/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace torvel::main {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// 0.0625 lies exactly halfway between 0.062 and 0.063 and goes to the even digit, 0.062, while
// 0.1875 goes up to 0.188 by the same rule. Plain half-up rounding would fail on 0.0625 and on
// 2.5.
TEST(FormatFixed, RoundsTheExactDoubleTiesToEven) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {2.25, 3, "2.250"},   {0.5, 3, "0.500"},     {0.0625, 3, "0.062"},  // exact tie: even digit
      {0.1875, 3, "0.188"}, {1.0, 3, "1.000"},     {0.0, 3, "0.000"},
      {0.0005, 3, "0.001"},  // the double lies just above 0.0005, so it is no tie
      {2.5, 0, "2"},        {3.5, 0, "4"},         {205000.0, 0, "205000"},
      {209999.5, 0, "210000"},  {1e22, 0, "10000000000000000000000"},  // no exponent
      {INF, 0, "inf"},      {INF, 3, "inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value << " at " << c.decimals;
  }
}

TEST(Throughput, IsConfiguredCountOverSecondsAndInfiniteForZero) {
  EXPECT_EQ(throughput(205000, 1.0), 205000.0);
  EXPECT_EQ(throughput(205000, 0.5), 410000.0);
  EXPECT_EQ(throughput(205000, 0.0), INF);
}

// nextafter gives the largest double below a threshold, so these pairs show that each limit is
// inclusive: 105000 keeps the better line and the double just under it drops to the next.
TEST(StatusLine, FirstThresholdReachedWins) {
  const std::pair<double, std::string_view> cases[] = {
      {INF, "   Status: ✅ TARGET EXCEEDED!"},
      {210000.0, "   Status: ✅ TARGET EXCEEDED!"},
      {std::nextafter(210000.0, 0.0), "   Status: ⚠️  Above Solana (65k), below target"},
      {105000.0, "   Status: ⚠️  Above Solana (65k), below target"},
      {std::nextafter(105000.0, 0.0), "   Status: ⚠️  Below target, above Solana"},
      {65000.0, "   Status: ⚠️  Below target, above Solana"},
      {std::nextafter(65000.0, 0.0), "   Status: ❌ Below Solana baseline"},
      {0.0, "   Status: ❌ Below Solana baseline"},
  };
  for (const auto& [tps, line] : cases) EXPECT_EQ(status_line(tps), line) << tps;
}

class ReportTest : public testing::Test {
 protected:
  std::vector<std::string> report(std::uint64_t success, std::uint64_t failure, double seconds) {
    std::vector<std::string> lines;
    print_report(205000, success, failure, seconds, runtime_,
                 [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
  }

  // GoogleTest builds a new fixture for each test, so the processed count starts at 0 unless the
  // test itself runs a transaction.
  std::shared_ptr<ledger::Runtime> runtime_ = std::make_shared<ledger::Runtime>();
};

TEST_F(ReportTest, PrintsTheTwentyThreeLinesInOrder) {
  const std::string separator(70, '=');
  const std::vector<std::string> expected = {
      "",
      separator,
      "📈 RESULTS:",
      separator,
      "   Total Processed: 204990",
      "   Failed: 10",
      "   Duration: 1.000s",
      "   Average TPS: 205000",
      "",
      "🎯 Performance Analysis:",
      "   Target TPS: 210,000",
      "   Achieved TPS: 205000",
      "   Status: ⚠️  Above Solana (65k), below target",
      "",
      "💡 Optimization Opportunities:",
      "   1. Parallel transaction processing (multi-threading)",
      "   2. SIMD batch processing",
      "   3. Lock-free data structures",
      "   4. GPU signature verification",
      "",
      "🔍 Verification:",
      "   Runtime processed count: 0",
      "",
  };
  // Ten failures leave the average at 205000, because the rate is 205000 / 1.0 and not 204990 /
  // 1.0.
  EXPECT_EQ(report(204990, 10, 1.0), expected);
}

TEST_F(ReportTest, FiguresFollowTheInputs) {
  struct Case {
    double seconds;
    const char* duration;
    const char* tps;
    const char* status;
  };
  const Case cases[] = {
      {0.0, "   Duration: 0.000s", "inf", "   Status: ✅ TARGET EXCEEDED!"},
      {0.0625, "   Duration: 0.062s", "3280000", "   Status: ✅ TARGET EXCEEDED!"},
      // 205000 / 0.97619... lies just below 210000 but prints as 210000.
      {205000.0 / 209999.7, "   Duration: 0.976s", "210000", "   Status: ⚠️  Above Solana (65k), below target"},
      {4.0, "   Duration: 4.000s", "51250", "   Status: ❌ Below Solana baseline"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = report(0, 205000, c.seconds);
    // Must stop the test on a mismatch, since the fixed indexes below would read past the end of a
    // shorter report.
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[6], c.duration);
    EXPECT_EQ(lines[7], std::string("   Average TPS: ") + c.tps);
    EXPECT_EQ(lines[11], std::string("   Achieved TPS: ") + c.tps);
    EXPECT_EQ(lines[12], c.status);
  }
}

TEST_F(ReportTest, ProcessedCountIsReadFromTheRuntime) {
  ASSERT_TRUE(runtime_->process_transaction(ledger::make_test_transaction(0)).is_success());
  // Index 21 is the last line before the closing blank one.
  EXPECT_EQ(report(1, 0, 1.0)[21], "   Runtime processed count: 1");
}

}  // namespace
}  // namespace torvel::main
