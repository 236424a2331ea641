// Timed loops over single operations of the vector backends' field and point
// layers, for bench_lane_ops: the per-operation costs that the backends'
// headers quote, and whether an operation is bound by its latency or by
// throughput (one chain against several independent ones).
//
// Free of intrinsics, so any translation unit may include it. Each backend's
// loops live in a file of their own compiled with that backend's flags
// (lane_ops_ifma.cc, lane_ops_avx2.cc) and may be called only where the
// dispatch reports the backend's CPU support.
#pragma once

#include <cstdint>

namespace torvel::bench {

enum class LaneOp {
  MUL,              // x = x * c, with c a constant
  SQUARE,           // x = x^2
  DOUBLING,         // p = 2p, completed in and out: to_projective, then double_point
  CACHED_ADDITION,  // p = p + q, completed in and out: to_sum_form, then add of a cached q
};

// Runs `rounds` rounds of `chains` independent chains (1, 2 or 4; anything
// else aborts) of `op` on all lanes of the backend's vectors, each step
// taking the previous result of its chain; returns a word of the final
// values, so the work cannot be optimised away. The point operations are
// inlined into the loop as the IFMA kernel inlines them, or called out of
// line as the AVX2 kernel calls them. Values are arbitrary field elements
// within the operations' bounds, not points of the curve: every operation
// here takes the same time for any input.
std::uint64_t run_ifma_lane_op(LaneOp op, int chains, std::int64_t rounds);
std::uint64_t run_avx2_lane_op(LaneOp op, int chains, std::int64_t rounds);

}  // namespace torvel::bench
