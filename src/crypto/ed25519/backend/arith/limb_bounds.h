// Limb bounds of the field elements, and the checks the bounds build makes of
// them. Every backend's field represents an element by limbs that may grow
// past their radix between carries; how far each operation lets them grow is
// stated once, as a LimbBounds constant beside that backend's types, and the
// comments of its operations name those constants.
//
// With TORVEL_CHECK_LIMB_BOUNDS defined (the bounds preset), every field
// operation of every backend checks, lane by lane, that its operands and its
// result lie within the bounds it names, and a violation prints the backend,
// the operation, the operand, the lane, the limb, its value and the bound,
// then aborts. Without it (every other build) the checks are discarded
// statements: no code, and no definition of the checking functions is
// needed.
//
// Thread-safety: constants and functions of their arguments; a violation
// writes to standard error and aborts the process.
// Invariant: each bound is a half-open range per limb, at_least <= limb <
// below. The checks branch on limb values, secret ones included, so the
// bounds build is for finding bound violations, not for constant-time checks.
#pragma once

#include <cstdint>

namespace torvel::ed25519::backend::arith {

#ifdef TORVEL_CHECK_LIMB_BOUNDS
inline constexpr bool CHECK_LIMB_BOUNDS = true;
#else
inline constexpr bool CHECK_LIMB_BOUNDS = false;
#endif

// 2^n as a 64-bit constant, for writing bounds.
constexpr std::uint64_t pow2(int n) { return std::uint64_t{1} << n; }

// Limb i of an element lies in [at_least[i], below[i]).
template <int LIMB_COUNT>
struct LimbBounds {
  std::uint64_t below[LIMB_COUNT];
  std::uint64_t at_least[LIMB_COUNT] = {};
};

// Every limb below `below`.
template <int LIMB_COUNT>
constexpr LimbBounds<LIMB_COUNT> uniform_bounds(std::uint64_t below) {
  LimbBounds<LIMB_COUNT> r{};
  for (int i = 0; i < LIMB_COUNT; ++i) r.below[i] = below;
  return r;
}

// True when each limb range of `inner` lies within the matching one of
// `outer`.
template <int LIMB_COUNT>
constexpr bool within(const LimbBounds<LIMB_COUNT>& inner, const LimbBounds<LIMB_COUNT>& outer) {
  for (int i = 0; i < LIMB_COUNT; ++i) {
    if (inner.below[i] > outer.below[i] || inner.at_least[i] < outer.at_least[i]) return false;
  }
  return true;
}

// True when a limb within `a` plus the matching limb within `b` always lies
// within `sum`.
template <int LIMB_COUNT>
constexpr bool sum_within(const LimbBounds<LIMB_COUNT>& a, const LimbBounds<LIMB_COUNT>& b,
                          const LimbBounds<LIMB_COUNT>& sum) {
  using u128 = unsigned __int128;
  for (int i = 0; i < LIMB_COUNT; ++i) {
    if (u128{a.below[i]} - 1 + b.below[i] - 1 >= sum.below[i]) return false;
    if (u128{a.at_least[i]} + b.at_least[i] < sum.at_least[i]) return false;
  }
  return true;
}

// Where a check is made, for its report: backend, operation, operand name.
struct LimbCheckSite {
  const char* backend;
  const char* operation;
  const char* operand;
};

// Checks limbs[limb * lane_count + lane] against `bounds` for every limb and
// lane; reports the first violation and aborts. Defined in the bounds build
// only, in the portable field's translation unit (built without vector
// flags, so every backend may call it).
void check_limbs(const LimbCheckSite& site, const std::uint64_t* limbs, int limb_count, int lane_count,
                 const std::uint64_t* below, const std::uint64_t* at_least);

// Checks lower[k] <= upper[k] for every limb and lane (same layout as
// check_limbs): the subtraction upper - lower, or the sum whose operand is
// lower, did not wrap. Reports the first violation and aborts.
void check_limbs_not_above(const LimbCheckSite& site, const char* upper_name, const std::uint64_t* lower,
                           const std::uint64_t* upper, int limb_count, int lane_count);

}  // namespace torvel::ed25519::backend::arith

// Checks `value` (a field element, or an array of limb vectors) against
// `bounds` in the bounds build, naming the enclosing function and the
// operand; nothing in other builds. The backend's overload of
// check_limb_bounds is found by argument-dependent lookup.
#define TORVEL_CHECK_LIMBS(value, bounds)                                               \
  do {                                                                                  \
    if constexpr (::torvel::ed25519::backend::arith::CHECK_LIMB_BOUNDS) {               \
      check_limb_bounds(__func__, #value, value, bounds);                               \
    }                                                                                   \
  } while (false)

// Checks limb by limb and lane by lane that `lower` is not above `upper`, in
// the bounds build; nothing in other builds.
#define TORVEL_CHECK_LIMBS_NOT_ABOVE(lower, upper)                                      \
  do {                                                                                  \
    if constexpr (::torvel::ed25519::backend::arith::CHECK_LIMB_BOUNDS) {               \
      check_limbs_not_above(__func__, #lower, lower, #upper, upper);                    \
    }                                                                                   \
  } while (false)
