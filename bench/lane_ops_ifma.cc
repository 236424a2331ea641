// The lane_ops.h loops over the IFMA backend (compiled with its flags).
#include <cstdlib>

#include "crypto/ed25519/backend/ifma/point.h"
#include "lane_ops.h"
#include "lane_ops_chains.h"

namespace torvel::bench {
namespace {

namespace ifma = ed25519::backend::ifma;
namespace constants = ed25519::backend::portable::field_constants;

// Four distinct tight elements.
void field_starts(ifma::Fe52x8 (&out)[4]) {
  out[0] = ifma::splat(constants::D);
  out[1] = ifma::splat(constants::D2);
  out[2] = ifma::splat(constants::SQRT_M1);
  out[3] = ifma::mul(out[0], out[2]);
}

}  // namespace

std::uint64_t run_ifma_lane_op(LaneOp op, int chains, std::int64_t rounds) {
  ifma::Fe52x8 fe[4];
  field_starts(fe);
  ifma::Completed52x8 points[4];
  for (int c = 0; c < 4; ++c) points[c] = {fe[c], fe[(c + 1) % 4], fe[(c + 2) % 4], fe[(c + 3) % 4]};
  switch (op) {
    case LaneOp::MUL: {
      const ifma::Fe52x8 factor = fe[3];
      return run_with_chains(
          fe, [&](const ifma::Fe52x8& x) { return ifma::mul(x, factor); }, chains, rounds);
    }
    case LaneOp::SQUARE:
      return run_with_chains(
          fe, [](const ifma::Fe52x8& x) { return ifma::square(x); }, chains, rounds);
    case LaneOp::DOUBLING:
      return run_with_chains(
          points, [](const ifma::Completed52x8& p) { return ifma::double_point(ifma::to_projective(p)); },
          chains, rounds);
    case LaneOp::CACHED_ADDITION: {
      const ifma::Cached52x8 q = ifma::to_cached(ifma::to_sum_form(points[3]), fe[1]);
      return run_with_chains(
          points, [&](const ifma::Completed52x8& p) { return ifma::add(ifma::to_sum_form(p), q, 0); }, chains,
          rounds);
    }
  }
  std::abort();
}

}  // namespace torvel::bench
