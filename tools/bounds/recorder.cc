/*
 * Turns each question about an interval into a verdict, a margin in bits and an exactness flag,
 * and folds them into totals per kind of check. The public checks all end in record, which locates
 * a finding by joining the open scope names. A failed check is stored and returned as false rather
 * than thrown, so one run can collect many failures.
 */
#include "recorder.h"

#include <cmath>
#include <limits>

namespace torvel::bounds {

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::multiplier_input:
      return "multiplier input";
    case Kind::accumulator:
      return "accumulator";
    case Kind::underflow:
      return "underflow";
    case Kind::stated_bound:
      return "stated bound";
  }
  return "?";
}

long double log2_of(u128 x) { return std::log2(static_cast<long double>(x)); }

Recorder::Scope::Scope(Recorder& recorder, std::string name) : recorder_(recorder) {
  recorder_.scopes_.push_back(std::move(name));
}

// Pops whichever name is last, so scopes must end in the reverse order of their creation, as
// block-local objects do.
Recorder::Scope::~Scope() { recorder_.scopes_.pop_back(); }

bool Recorder::fits(Kind kind, Interval v, int bits, std::string_view what) {
  // 2^128 is not an u128: at 128 bits the saturated value is the overflow.
  const bool ok = bits >= 128 ? v.hi != U128_SATURATED : v.hi < pow2(bits);
  // The + 1 makes a full mask come out whole: hi = 2^52 - 1 needs 52 bits, a margin of 12 in a
  // 64-bit lane. The saturated value is handled apart because adding 1 would wrap it.
  const long double needed_bits = v.hi == U128_SATURATED ? 128.0L : log2_of(v.hi + 1);
  const bool exact = v.lo == v.hi || (bits < 128 && v.hi + 1 == pow2(bits));
  record(kind, ok, static_cast<double>(bits - needed_bits), ok && exact, what);
  return ok;
}

bool Recorder::below(Kind kind, Interval v, u128 limit, std::string_view what) {
  const bool ok = v.hi < limit;
  const long double needed_bits = v.hi == U128_SATURATED ? 128.0L : log2_of(v.hi + 1);
  record(kind, ok, static_cast<double>(log2_of(limit) - needed_bits), ok && (v.lo == v.hi || v.hi + 1 == limit), what);
  return ok;
}

bool Recorder::covers(Kind kind, u128 needed, u128 available, std::string_view what) {
  const bool ok = needed <= available;
  // Nothing needed leaves all the room: no margin worth reporting.
  const double margin =
      needed == 0 ? std::numeric_limits<double>::infinity() : static_cast<double>(log2_of(available) - log2_of(needed));
  record(kind, ok, margin, needed == available, what);
  return ok;
}

void Recorder::record(Kind kind, bool ok, double margin_bits, bool exact, std::string_view what) {
  KindSummary& summary = summaries_[static_cast<std::size_t>(kind)];
  ++summary.checks;
  if (ok && exact) {
    ++summary.exact;
    return;
  }
  const bool tighter = !summary.tightest || margin_bits < summary.tightest->margin_bits;
  // The location text is built only for a failure or a new minimum; on a tie the earlier finding
  // stays.
  if (ok && !tighter) return;
  std::string where;
  for (const std::string& scope : scopes_) where += scope + ": ";
  where += what;
  if (!ok) failures_.push_back(Finding{kind, margin_bits, where});
  // Infinite margins never become the tightest. The move must follow the push above, which still
  // copies the text.
  if (tighter && std::isfinite(margin_bits)) summary.tightest = Finding{kind, margin_bits, std::move(where)};
}

}  // namespace torvel::bounds
