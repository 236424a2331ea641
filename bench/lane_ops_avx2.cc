// The lane_ops.h loops over the AVX2 backend (compiled with its flag).
#include "crypto/ed25519/backend/avx2/point.h"
#include "lane_ops.h"
#include "lane_ops_chains.h"

namespace torvel::bench {
namespace {

namespace avx2 = ed25519::backend::avx2;

// The point steps out of line, as the verification kernel has them.
struct Avx2 {
  using Fe = avx2::Fe25x4;
  using Point = avx2::Completed25x4;
  static Fe splat(const avx2::FieldElement& c) { return avx2::splat(c); }
  static Fe mul(const Fe& a, const Fe& b) { return avx2::mul(a, b); }
  static Fe square(const Fe& a) { return avx2::square(a); }
  [[gnu::noinline]] static Point doubled(const Point& p) {
    return avx2::double_point(avx2::to_projective(p));
  }
  static avx2::Cached25x4 cached(const Point& p, const Fe& d2) {
    return avx2::to_cached(avx2::to_sum_form(p), d2);
  }
  [[gnu::noinline]] static Point plus(const Point& p, const avx2::Cached25x4& q) {
    return avx2::add(avx2::to_sum_form(p), q, _mm256_setzero_si256());
  }
};

}  // namespace

std::uint64_t run_avx2_lane_op(LaneOp op, int chains, std::int64_t rounds) {
  return run_lane_op<Avx2>(op, chains, rounds);
}

}  // namespace torvel::bench
