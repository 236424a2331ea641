// The checks of the bounds analysis and what they found: every modelled
// machine step asks the Recorder whether an interval fits where the code puts
// it (a multiplier's operand width, a 64- or 128-bit accumulator, a
// subtraction's minuend, a bound a header comment states), and the Recorder
// keeps, per kind of check, the number of checks, the tightest margin and
// every failure.
//
// A margin is in bits: log2(available) - log2(needed), e.g. 64 - log2(largest
// value + 1) for a 64-bit lane. Checks whose margin tells nothing of a worst
// case are counted apart: a value known exactly (a constant) and one that
// fills its room exactly (margin 0: a masked limb against its own width).
// So the tightest margin reported is the one that says how close the
// arithmetic on worst-case inputs comes to a limit.
//
// Thread-safety: one Recorder per analysis; not shared between threads.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interval.h"

namespace torvel::bounds {

enum class Kind {
  multiplier_input,  // an operand wider than the multiplier reads, or a low-half product that needs its high half
  accumulator,       // a 64-bit lane or 128-bit accumulator overflowing
  underflow,         // a subtraction whose subtrahend can exceed its minuend
  stated_bound,      // a value outside the bound a header comment states for it
};
inline constexpr std::size_t KIND_COUNT = 4;
inline constexpr Kind ALL_KINDS[KIND_COUNT] = {Kind::multiplier_input, Kind::accumulator, Kind::underflow,
                                               Kind::stated_bound};

std::string_view kind_name(Kind kind);

struct Finding {
  Kind kind;
  double margin_bits;  // negative when the check fails
  std::string where;   // formula step, operation and limb
};

struct KindSummary {
  std::size_t checks = 0;
  std::size_t exact = 0;            // checks of constants and of values filling their room exactly
  std::optional<Finding> tightest;  // the smallest margin of the others
};

class Recorder {
 public:
  // Names the checks made while it lives (a formula's step, then each
  // operation inside it); scopes nest and are joined by ": " in `where`.
  class Scope {
   public:
    Scope(Recorder& recorder, std::string name);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Recorder& recorder_;
  };

  // Every value of v fits in `bits` bits (bits <= 128).
  bool fits(Kind kind, Interval v, int bits, std::string_view what);
  // Every value of v is below `limit`.
  bool below(Kind kind, Interval v, u128 limit, std::string_view what);
  // `needed` does not exceed `available`.
  bool covers(Kind kind, u128 needed, u128 available, std::string_view what);

  const std::array<KindSummary, KIND_COUNT>& summaries() const { return summaries_; }
  const std::vector<Finding>& failures() const { return failures_; }

 private:
  void record(Kind kind, bool ok, double margin_bits, bool exact, std::string_view what);

  std::vector<std::string> scopes_;
  std::array<KindSummary, KIND_COUNT> summaries_{};
  std::vector<Finding> failures_;
};

// log2 of x (x > 0), in long double: the margins of bounds stated as the
// exact sum of their operands' bounds are below double's resolution near 52.
long double log2_of(u128 x);

}  // namespace torvel::bounds
