// The AVX-512 IFMA formulas for test_field_bounds (see
// field_bounds_runners.h): each runner loads its limbs into the IFMA types,
// runs backend/ifma/point.h's function (or the encoding's steps) and stores
// what it gives. Compiled with the AVX-512 flags, so it keeps to plain
// loops and C arrays (std::span only where the backend's functions take
// one) and includes no library code the linker could keep this file's
// AVX-512 copy of; field_bounds_runners_avx2.cc is its 4-lane twin.
#include <immintrin.h>

#include <span>

#include "crypto/ed25519/backend/ifma/field.h"
#include "crypto/ed25519/backend/ifma/point.h"
#include "field_bounds_runners.h"

namespace torvel::ed25519::backend::ifma::bounds_test {
namespace {

using bounds_runners::LaneLimbs;
using bounds_runners::Runner;

static_assert(LANES <= bounds_runners::MAX_LANES);

Fe52x8 load(const LaneLimbs& a) {
  Fe52x8 r;
  for (int i = 0; i < 5; ++i) r.v[i] = _mm512_loadu_si512(a.limbs[i]);
  return r;
}

void store(const Fe52x8Loose& a, LaneLimbs& out) {
  for (int i = 0; i < 5; ++i) _mm512_storeu_si512(out.limbs[i], a.v[i]);
}

void store_words(const std::uint8_t (&bytes)[LANES][32], LaneLimbs& out) {
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    for (int w = 0; w < 4; ++w) {
      std::uint64_t word = 0;
      for (int b = 0; b < 8; ++b) word |= std::uint64_t{bytes[lane][8 * w + b]} << (8 * b);
      out.limbs[w][lane] = word;
    }
  }
}

Extended52x8 extended(const LaneLimbs* in) { return {load(in[0]), load(in[1]), load(in[2]), load(in[3])}; }
Completed52x8 completed(const LaneLimbs* in) { return {load(in[0]), load(in[1]), load(in[2]), load(in[3])}; }
SumForm52x8 sum_form(const LaneLimbs* in) { return {load(in[0]), load(in[1]), load(in[2]), load(in[3])}; }

void store_xyzt(const Fe52x8& x, const Fe52x8& y, const Fe52x8& z, const Fe52x8& t, LaneLimbs* out) {
  store(x, out[0]);
  store(y, out[1]);
  store(z, out[2]);
  store(t, out[3]);
}

void negate_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const Extended52x8 r = negate(extended(in));
  store_xyzt(r.X, r.Y, r.Z, r.T, out);
}

void to_projective_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const Projective52x8 r = to_projective(completed(in));
  store(r.X, out[0]);
  store(r.Y, out[1]);
  store(r.Z, out[2]);
}

void to_extended_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const Extended52x8 r = to_extended(completed(in));
  store_xyzt(r.X, r.Y, r.Z, r.T, out);
}

void double_point_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const Completed52x8 r = double_point(Projective52x8{load(in[0]), load(in[1]), load(in[2])});
  store_xyzt(r.X, r.Y, r.Z, r.T, out);
}

void to_sum_form_completed_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const SumForm52x8 r = to_sum_form(completed(in));
  store_xyzt(r.y_plus_x, r.y_minus_x, r.Z, r.T, out);
}

void to_sum_form_extended_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const SumForm52x8 r = to_sum_form(extended(in));
  store_xyzt(r.y_plus_x, r.y_minus_x, r.Z, r.T, out);
}

void to_cached_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const Cached52x8 r = to_cached(sum_form(in), splat(arith::field_constants::D2));
  store_xyzt(r.y_plus_x, r.y_minus_x, r.z2, r.t2d, out);
}

void add_cached_runner(const LaneLimbs* in, LaneLimbs* out, unsigned mask) {
  const Cached52x8 q{load(in[4]), load(in[5]), load(in[6]), load(in[7])};
  const Completed52x8 r = add(sum_form(in), q, static_cast<__mmask8>(mask));
  store_xyzt(r.X, r.Y, r.Z, r.T, out);
}

void add_niels_runner(const LaneLimbs* in, LaneLimbs* out, unsigned mask) {
  const Niels52x8 q{load(in[4]), load(in[5]), load(in[6])};
  const Completed52x8 r = add(sum_form(in), q, static_cast<__mmask8>(mask));
  store_xyzt(r.X, r.Y, r.Z, r.T, out);
}

void from_field_elements_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  FieldElement lanes[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    for (int i = 0; i < 5; ++i) lanes[lane].v[i] = in[0].limbs[i][lane];
  }
  store(from_field_elements(lanes), out[0]);
}

// compare_encodings' steps for one group: z inverted by invert_batch, then
// x = X / Z and y = Y / Z encoded.
void encoding_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const Fe52x8 z = load(in[2]);
  Fe52x8 z_inverse;
  invert_batch(std::span(&z, 1), std::span(&z_inverse, 1));
  std::uint8_t x_bytes[LANES][32], y_bytes[LANES][32];
  to_bytes(mul(load(in[0]), z_inverse), x_bytes);
  to_bytes(mul(load(in[1]), z_inverse), y_bytes);
  store_words(x_bytes, out[0]);
  store_words(y_bytes, out[1]);
}

const Runner RUNNERS[] = {
    {"negate", negate_runner},
    {"to_projective(Completed)", to_projective_runner},
    {"to_extended(Completed)", to_extended_runner},
    {"double_point", double_point_runner},
    {"to_sum_form(Completed)", to_sum_form_completed_runner},
    {"to_sum_form(Extended)", to_sum_form_extended_runner},
    {"to_cached", to_cached_runner},
    {"add(SumForm, Cached)", add_cached_runner},
    {"add(SumForm, Niels)", add_niels_runner},
    {"from_field_elements", from_field_elements_runner},
    {"encoding", encoding_runner},
};

}  // namespace
}  // namespace torvel::ed25519::backend::ifma::bounds_test

namespace torvel::ed25519::backend::bounds_runners {

RunnerTable ifma_runners() {
  return {"avx512_ifma", ifma::LANES, ifma::bounds_test::RUNNERS,
          sizeof(ifma::bounds_test::RUNNERS) / sizeof(ifma::bounds_test::RUNNERS[0])};
}

}  // namespace torvel::ed25519::backend::bounds_runners
