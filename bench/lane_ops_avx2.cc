// The lane_ops.h loops over the AVX2 backend (compiled with its flag).
#include <cstdlib>

#include "crypto/ed25519/backend/avx2/point.h"
#include "lane_ops.h"
#include "lane_ops_chains.h"

namespace torvel::bench {
namespace {

namespace avx2 = ed25519::backend::avx2;
namespace constants = ed25519::backend::portable::field_constants;

// Four distinct tight elements.
void field_starts(avx2::Fe25x4 (&out)[4]) {
  out[0] = avx2::splat(constants::D);
  out[1] = avx2::splat(constants::D2);
  out[2] = avx2::splat(constants::SQRT_M1);
  out[3] = avx2::mul(out[0], out[2]);
}

// The point steps out of line, as the verification kernel has them.
[[gnu::noinline]] avx2::Completed25x4 doubled(const avx2::Completed25x4& p) {
  return avx2::double_point(avx2::to_projective(p));
}

[[gnu::noinline]] avx2::Completed25x4 plus(const avx2::Completed25x4& p, const avx2::Cached25x4& q) {
  return avx2::add(avx2::to_sum_form(p), q, _mm256_setzero_si256());
}

}  // namespace

std::uint64_t run_avx2_lane_op(LaneOp op, int chains, std::int64_t rounds) {
  avx2::Fe25x4 fe[4];
  field_starts(fe);
  avx2::Completed25x4 points[4];
  for (int c = 0; c < 4; ++c) points[c] = {fe[c], fe[(c + 1) % 4], fe[(c + 2) % 4], fe[(c + 3) % 4]};
  switch (op) {
    case LaneOp::MUL: {
      const avx2::Fe25x4 factor = fe[3];
      return run_with_chains(
          fe, [&](const avx2::Fe25x4& x) { return avx2::mul(x, factor); }, chains, rounds);
    }
    case LaneOp::SQUARE:
      return run_with_chains(
          fe, [](const avx2::Fe25x4& x) { return avx2::square(x); }, chains, rounds);
    case LaneOp::DOUBLING:
      return run_with_chains(points, doubled, chains, rounds);
    case LaneOp::CACHED_ADDITION: {
      const avx2::Cached25x4 q = avx2::to_cached(avx2::to_sum_form(points[3]), fe[1]);
      return run_with_chains(
          points, [&](const avx2::Completed25x4& p) { return plus(p, q); }, chains, rounds);
    }
  }
  std::abort();
}

}  // namespace torvel::bench
