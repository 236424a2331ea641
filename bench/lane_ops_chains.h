// The loop shared by lane_ops_ifma.cc and lane_ops_avx2.cc: independent
// chains of one step, and the dispatch from run-time arguments to it. Only
// those files include it, each with its backend's flags; everything here has
// internal linkage, so the two instantiations never merge.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

}  // namespace
}  // namespace torvel::bench
