// Intervals of unsigned integers, the values of the bounds analysis: every
// limb, column and carry of a modelled field operation is a closed interval
// [lo, hi] that contains every value the machine can hold there, given the
// intervals of the operation's inputs.
//
// Bounds are unsigned __int128 so that the products and 128-bit accumulators
// of the portable field fit; the arithmetic saturates at 2^128 - 1, which
// then stands for "2^128 - 1 or more" (nothing the code computes comes near
// it, and a check against a 128-bit width treats it as an overflow).
//
// Thread-safety: plain values and pure functions.
// Invariant: lo <= hi.
#pragma once

#include <algorithm>
#include <cstdint>

namespace torvel::bounds {

using u128 = unsigned __int128;

inline constexpr u128 U128_SATURATED = ~u128{0};

constexpr u128 pow2(int n) { return u128{1} << n; }

constexpr u128 saturating_add(u128 x, u128 y) {
  u128 r;
  return __builtin_add_overflow(x, y, &r) ? U128_SATURATED : r;
}

constexpr u128 saturating_mul(u128 x, u128 y) {
  u128 r;
  return __builtin_mul_overflow(x, y, &r) ? U128_SATURATED : r;
}

constexpr u128 saturating_shl(u128 x, int n) { return x > (U128_SATURATED >> n) ? U128_SATURATED : x << n; }

struct Interval {
  u128 lo = 0, hi = 0;
};

constexpr Interval exactly(u128 v) { return {v, v}; }

// [0, max].
constexpr Interval up_to(u128 max) { return {0, max}; }

constexpr Interval operator+(Interval a, Interval b) {
  return {saturating_add(a.lo, b.lo), saturating_add(a.hi, b.hi)};
}

// a times the constant k.
constexpr Interval times(Interval a, u128 k) { return {saturating_mul(a.lo, k), saturating_mul(a.hi, k)}; }

// Every product x y with x in a, y in b (all values are non-negative).
constexpr Interval product(Interval a, Interval b) { return {saturating_mul(a.lo, b.lo), saturating_mul(a.hi, b.hi)}; }

constexpr Interval shift_left(Interval a, int n) { return {saturating_shl(a.lo, n), saturating_shl(a.hi, n)}; }

constexpr Interval shift_right(Interval a, int n) { return {a.lo >> n, a.hi >> n}; }

// x mod 2^n for every x in a: exact while the interval stays within one
// multiple of 2^n, else every n-bit value.
constexpr Interval low_bits(Interval a, int n) {
  const u128 mask = pow2(n) - 1;
  if ((a.lo >> n) == (a.hi >> n)) return {a.lo & mask, a.hi & mask};
  return {0, mask};
}

// a - b for every pair, where the caller has checked a.lo >= b.hi; below
// that (a fault the caller records) the low end stays at 0.
constexpr Interval difference(Interval a, Interval b) {
  return {a.lo >= b.hi ? a.lo - b.hi : 0, a.hi >= b.lo ? a.hi - b.lo : 0};
}

// Every value of a and of b.
constexpr Interval hull(Interval a, Interval b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

constexpr bool contains(Interval a, u128 v) { return a.lo <= v && v <= a.hi; }

}  // namespace torvel::bounds
