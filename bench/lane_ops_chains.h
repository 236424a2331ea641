// The loops shared by lane_ops_ifma.cc and lane_ops_avx2.cc: the starting
// values, independent chains of one step, and the dispatch from run-time
// arguments to them, over a per-backend policy. Only those files include it,
// each with its backend's flags; everything here has internal linkage, so
// the two instantiations never merge.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/ed25519/backend/arith/field.h"
#include "lane_ops.h"

namespace torvel::bench {
namespace {

// `rounds` rounds of CHAINS chains of value = step(value), chain c starting
// from starts[c] (four distinct values, so no two chains compute the same).
template <int CHAINS, class Value, class Step>
std::uint64_t run_chains(const Value (&starts)[4], Step step, std::int64_t rounds) {
  Value values[CHAINS];
  for (int c = 0; c < CHAINS; ++c) values[c] = starts[c];
  for (std::int64_t r = 0; r < rounds; ++r) {
    // Unrolled, so the chains' values can stay in registers.
#pragma GCC unroll 4
    for (int c = 0; c < CHAINS; ++c) values[c] = step(values[c]);
  }
  std::uint64_t word = 0;
  for (int c = 0; c < CHAINS; ++c) {
    std::uint64_t first;
    std::memcpy(&first, &values[c], sizeof(first));  // lane 0 of the first limb
    word ^= first;
  }
  return word;
}

template <class Value, class Step>
std::uint64_t run_with_chains(const Value (&starts)[4], Step step, int chains, std::int64_t rounds) {
  switch (chains) {
    case 1:
      return run_chains<1>(starts, step, rounds);
    case 2:
      return run_chains<2>(starts, step, rounds);
    case 4:
      return run_chains<4>(starts, step, rounds);
    default:
      std::abort();  // no exception machinery in a file with vector flags
  }
}

// run_ifma_lane_op and run_avx2_lane_op (lane_ops.h) over a backend
// policy: Fe and Point (its field element and completed point), splat, mul,
// square, doubled (2p), cached (p as the cached operand of an addition, given
// 2d) and plus (p + a cached q).
template <class Backend>
std::uint64_t run_lane_op(LaneOp op, int chains, std::int64_t rounds) {
  using Fe = typename Backend::Fe;
  using Point = typename Backend::Point;
  namespace constants = ed25519::backend::arith::field_constants;
  // Four distinct tight elements, and four points made of them.
  Fe fe[4] = {Backend::splat(constants::D), Backend::splat(constants::D2),
              Backend::splat(constants::SQRT_M1)};
  fe[3] = Backend::mul(fe[0], fe[2]);
  Point points[4];
  for (int c = 0; c < 4; ++c) points[c] = {fe[c], fe[(c + 1) % 4], fe[(c + 2) % 4], fe[(c + 3) % 4]};
  switch (op) {
    case LaneOp::MUL: {
      const Fe factor = fe[3];
      return run_with_chains(
          fe, [&](const Fe& x) { return Backend::mul(x, factor); }, chains, rounds);
    }
    case LaneOp::SQUARE:
      return run_with_chains(
          fe, [](const Fe& x) { return Backend::square(x); }, chains, rounds);
    case LaneOp::DOUBLING:
      return run_with_chains(
          points, [](const Point& p) { return Backend::doubled(p); }, chains, rounds);
    case LaneOp::CACHED_ADDITION: {
      const auto q = Backend::cached(points[3], fe[1]);
      return run_with_chains(
          points, [&](const Point& p) { return Backend::plus(p, q); }, chains, rounds);
    }
  }
  std::abort();
}

}  // namespace
}  // namespace torvel::bench
