// The AVX2 formulas for test_field_bounds (see field_bounds_runners.h): each
// runner loads its limbs into the AVX2 types, runs backend/avx2/point.h's
// function (or the encodings' steps) and stores what it gives. Compiled with
// the AVX2 flag, so it keeps to plain loops and C arrays (std::span only
// where the backend's functions take one) and includes no library code the
// linker could keep this file's AVX2 copy of; field_bounds_runners_ifma.cc
// is its 8-lane twin.
#include <immintrin.h>

#include <span>

#include "crypto/ed25519/backend/avx2/field.h"
#include "crypto/ed25519/backend/avx2/point.h"
#include "field_bounds_runners.h"

namespace torvel::ed25519::backend::avx2::bounds_test {
namespace {

using bounds_runners::LaneLimbs;
using bounds_runners::Runner;

static_assert(LANES <= bounds_runners::MAX_LANES);

// The limbs as Fe25x4 or Fe25x4Loose, whichever the function takes.
template <class Fe = Fe25x4Loose>
Fe load(const LaneLimbs& a) {
  Fe r;
  for (int i = 0; i < LIMBS; ++i) r.v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.limbs[i]));
  return r;
}

void store(const Fe25x4Loose& a, LaneLimbs& out) {
  for (int i = 0; i < LIMBS; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.limbs[i]), a.v[i]);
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

Extended25x4 extended(const LaneLimbs* in) {
  return {load<Fe25x4>(in[0]), load<Fe25x4>(in[1]), load<Fe25x4>(in[2]), load<Fe25x4>(in[3])};
}
Completed25x4 completed(const LaneLimbs* in) { return {load(in[0]), load(in[1]), load(in[2]), load(in[3])}; }
SumForm25x4 sum_form(const LaneLimbs* in) {
  return {load(in[0]), load(in[1]), load<Fe25x4>(in[2]), load<Fe25x4>(in[3])};
}

void store_xyzt(const Fe25x4Loose& x, const Fe25x4Loose& y, const Fe25x4Loose& z, const Fe25x4Loose& t,
                LaneLimbs* out) {
  store(x, out[0]);
  store(y, out[1]);
  store(z, out[2]);
  store(t, out[3]);
}

void negate_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const Extended25x4 r = negate(extended(in));
  store_xyzt(r.X, r.Y, r.Z, r.T, out);
}

void to_projective_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const Projective25x4 r = to_projective(completed(in));
  store(r.X, out[0]);
  store(r.Y, out[1]);
  store(r.Z, out[2]);
}

void to_extended_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const Extended25x4 r = to_extended(completed(in));
  store_xyzt(r.X, r.Y, r.Z, r.T, out);
}

void to_sum_form_completed_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const SumForm25x4 r = to_sum_form(completed(in));
  store_xyzt(r.y_plus_x, r.y_minus_x, r.Z, r.T, out);
}

void to_sum_form_extended_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const SumForm25x4 r = to_sum_form(extended(in));
  store_xyzt(r.y_plus_x, r.y_minus_x, r.Z, r.T, out);
}

void to_cached_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const Cached25x4 r = to_cached(sum_form(in), splat(arith::field_constants::D2));
  store_xyzt(r.y_plus_x, r.y_minus_x, r.z2, r.t2d, out);
}

void double_point_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const Completed25x4 r = double_point(Projective25x4{load<Fe25x4>(in[0]), load<Fe25x4>(in[1]), load<Fe25x4>(in[2])});
  store_xyzt(r.X, r.Y, r.Z, r.T, out);
}

void add_cached_runner(const LaneLimbs* in, LaneLimbs* out, unsigned mask) {
  const Cached25x4 q{load(in[4]), load(in[5]), load(in[6]), load(in[7])};
  const Completed25x4 r = add(sum_form(in), q, lane_mask(mask));
  store_xyzt(r.X, r.Y, r.Z, r.T, out);
}

void add_niels_runner(const LaneLimbs* in, LaneLimbs* out, unsigned mask) {
  const Niels25x4 q{load(in[4]), load(in[5]), load(in[6])};
  const Completed25x4 r = add(sum_form(in), q, lane_mask(mask));
  store_xyzt(r.X, r.Y, r.Z, r.T, out);
}

void from_field_elements_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  FieldElement lanes[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    for (int i = 0; i < 5; ++i) lanes[lane].v[i] = in[0].limbs[i][lane];
  }
  store(from_field_elements(lanes), out[0]);
}

// check_group's end: X encoded, and Y - Z encoded.
void identity_test_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  std::uint8_t x_bytes[LANES][32], y_minus_z[LANES][32];
  to_bytes(load<Fe25x4>(in[0]), x_bytes);
  to_bytes(sub(load<Fe25x4>(in[1]), load<Fe25x4>(in[2])), y_minus_z);
  store_words(x_bytes, out[0]);
  store_words(y_minus_z, out[1]);
}

// normalise's steps for one group: z inverted by invert_batch, then x = X / Z
// and y = Y / Z encoded.
void encoding_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  const Fe25x4 z = load<Fe25x4>(in[2]);
  Fe25x4 z_inverse;
  invert_batch(std::span(&z, 1), std::span(&z_inverse, 1));
  std::uint8_t x_bytes[LANES][32], y_bytes[LANES][32];
  to_bytes(mul(load<Fe25x4>(in[0]), z_inverse), x_bytes);
  to_bytes(mul(load<Fe25x4>(in[1]), z_inverse), y_bytes);
  store_words(x_bytes, out[0]);
  store_words(y_bytes, out[1]);
}

const Runner RUNNERS[] = {
    {"negate", negate_runner},
    {"to_projective(Completed)", to_projective_runner},
    {"to_extended(Completed)", to_extended_runner},
    {"to_sum_form(Completed)", to_sum_form_completed_runner},
    {"to_sum_form(Extended)", to_sum_form_extended_runner},
    {"to_cached", to_cached_runner},
    {"double_point", double_point_runner},
    {"add(SumForm, Cached)", add_cached_runner},
    {"add(SumForm, Niels)", add_niels_runner},
    {"from_field_elements", from_field_elements_runner},
    {"check_group identity test", identity_test_runner},
    {"encoding", encoding_runner},
};

}  // namespace
}  // namespace torvel::ed25519::backend::avx2::bounds_test

namespace torvel::ed25519::backend::bounds_runners {

RunnerTable avx2_runners() {
  return {"avx2", avx2::LANES, avx2::bounds_test::RUNNERS,
          sizeof(avx2::bounds_test::RUNNERS) / sizeof(avx2::bounds_test::RUNNERS[0])};
}

}  // namespace torvel::ed25519::backend::bounds_runners
