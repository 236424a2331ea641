// The lane_ops.h loops over the IFMA backend (compiled with its flags).
#include "crypto/ed25519/backend/ifma/point.h"
#include "lane_ops.h"
#include "lane_ops_chains.h"

namespace torvel::bench {
namespace {

namespace ifma = ed25519::backend::ifma;

// The point steps inlined into the loop, as the verification kernel has them.
struct Ifma {
  using Fe = ifma::Fe52x8;
  using Point = ifma::Completed52x8;
  static Fe splat(const ifma::FieldElement& c) { return ifma::splat(c); }
  static Fe mul(const Fe& a, const Fe& b) { return ifma::mul(a, b); }
  static Fe square(const Fe& a) { return ifma::square(a); }
  static Point doubled(const Point& p) { return ifma::double_point(ifma::to_projective(p)); }
  static ifma::Cached52x8 cached(const Point& p, const Fe& d2) {
    return ifma::to_cached(ifma::to_sum_form(p), d2);
  }
  static Point plus(const Point& p, const ifma::Cached52x8& q) {
    return ifma::add(ifma::to_sum_form(p), q, 0);
  }
};

}  // namespace

std::uint64_t run_ifma_lane_op(LaneOp op, int chains, std::int64_t rounds) {
  return run_lane_op<Ifma>(op, chains, rounds);
}

}  // namespace torvel::bench
