// The portable formulas and the IFMA scalar functions for test_field_bounds
// (see field_bounds_runners.h), built without vector flags: the portable
// point functions of backend/arith/point.h called lane by lane, and the
// scalar functions of backend/common/scalar.h and backend/ifma/scalar.h on
// the bytes the limbs spell.
#include "field_bounds_runners.h"

#include <cstring>
#include <span>

#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/ifma/scalar.h"

namespace torvel::ed25519::backend::bounds_runners {
namespace {

using namespace arith;

constexpr std::size_t LANES = MAX_LANES;

FieldElement element(const LaneLimbs& a, std::size_t lane) {
  return FieldElement{{a.limbs[0][lane], a.limbs[1][lane], a.limbs[2][lane], a.limbs[3][lane], a.limbs[4][lane]}};
}

LooseFieldElement loose(const LaneLimbs& a, std::size_t lane) {
  LooseFieldElement r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.limbs[i][lane];
  return r;
}

template <class Fe>
void store(const Fe& a, LaneLimbs& out, std::size_t lane) {
  for (int i = 0; i < 5; ++i) out.limbs[i][lane] = a.v[i];
}

// The value sum limbs[i] 2^(52 i) of `count` limbs (lanes of `inputs`,
// consecutive inputs continuing at bit 260) as little-endian bytes.
void pack52(const LaneLimbs* inputs, int count, std::size_t lane, std::uint8_t* bytes, int size) {
  std::memset(bytes, 0, static_cast<std::size_t>(size));
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < 5; ++i) {
      const std::uint64_t limb = inputs[k].limbs[i][lane];
      for (int b = 0; b < 64; ++b) {
        const int position = 260 * k + 52 * i + b;
        if (((limb >> b) & 1) != 0 && position < 8 * size)
          bytes[position / 8] |= static_cast<std::uint8_t>(1u << (position % 8));
      }
    }
  }
}

// 32 little-endian bytes as five 52-bit limbs, the top one of 48 bits.
void unpack52(const std::uint8_t (&bytes)[32], LaneLimbs& out, std::size_t lane) {
  for (int i = 0; i < 5; ++i) out.limbs[i][lane] = 0;
  for (int position = 0; position < 256; ++position) {
    if (((bytes[position / 8] >> (position % 8)) & 1) == 0) continue;
    const int i = position / 52 < 4 ? position / 52 : 4;
    out.limbs[i][lane] |= std::uint64_t{1} << (position - 52 * i);
  }
}

void store_words(const std::uint8_t (&bytes)[32], LaneLimbs& out, std::size_t lane) {
  for (int w = 0; w < 4; ++w) {
    std::uint64_t word = 0;
    for (int b = 0; b < 8; ++b) word |= std::uint64_t{bytes[8 * w + b]} << (8 * b);
    out.limbs[w][lane] = word;
  }
}

ExtendedPoint extended(const LaneLimbs* in, std::size_t lane) {
  return {element(in[0], lane), element(in[1], lane), element(in[2], lane), element(in[3], lane)};
}

ProjectivePoint projective(const LaneLimbs* in, std::size_t lane) {
  return {element(in[0], lane), element(in[1], lane), element(in[2], lane)};
}

CompletedPoint completed(const LaneLimbs* in, std::size_t lane) {
  return {loose(in[0], lane), loose(in[1], lane), loose(in[2], lane), loose(in[3], lane)};
}

AffinePoint affine(const LaneLimbs* in, std::size_t lane) { return {element(in[0], lane), element(in[1], lane)}; }

CachedPoint cached(const LaneLimbs* in, std::size_t lane) {
  return {element(in[0], lane), element(in[1], lane), element(in[2], lane), element(in[3], lane)};
}

NielsPoint niels(const LaneLimbs* in, std::size_t lane) {
  return {element(in[0], lane), element(in[1], lane), element(in[2], lane)};
}

template <class Point>
void store_xyzt(const Point& p, LaneLimbs* out, std::size_t lane) {
  store(p.X, out[0], lane);
  store(p.Y, out[1], lane);
  store(p.Z, out[2], lane);
  store(p.T, out[3], lane);
}

void store_xyz(const ProjectivePoint& p, LaneLimbs* out, std::size_t lane) {
  store(p.X, out[0], lane);
  store(p.Y, out[1], lane);
  store(p.Z, out[2], lane);
}

void store_cached(const CachedPoint& p, LaneLimbs* out, std::size_t lane) {
  store(p.y_plus_x, out[0], lane);
  store(p.y_minus_x, out[1], lane);
  store(p.z2, out[2], lane);
  store(p.t2d, out[3], lane);
}

void store_niels(const NielsPoint& p, LaneLimbs* out, std::size_t lane) {
  store(p.y_plus_x, out[0], lane);
  store(p.y_minus_x, out[1], lane);
  store(p.xy2d, out[2], lane);
}

void store_affine(const AffinePoint& p, LaneLimbs* out, std::size_t lane) {
  store(p.x, out[0], lane);
  store(p.y, out[1], lane);
}

// A runner doing its statements once per lane (`in`, `out` and `lane` in
// scope).
#define PER_LANE(...)                                  \
  [](const LaneLimbs* in, LaneLimbs* out, unsigned) {  \
    for (std::size_t lane = 0; lane < LANES; ++lane) { \
      __VA_ARGS__;                                     \
    }                                                  \
  }

const Runner PORTABLE[] = {
    {"to_projective(CompletedPoint)", PER_LANE(store_xyz(to_projective(completed(in, lane)), out, lane))},
    {"to_extended(CompletedPoint)", PER_LANE(store_xyzt(to_extended(completed(in, lane)), out, lane))},
    {"to_extended(AffinePoint)", PER_LANE(store_xyzt(to_extended(affine(in, lane)), out, lane))},
    {"to_cached", PER_LANE(store_cached(to_cached(extended(in, lane)), out, lane))},
    {"to_niels", PER_LANE(store_niels(to_niels(affine(in, lane)), out, lane))},
    {"to_affine", PER_LANE(store_affine(to_affine(extended(in, lane)), out, lane))},
    {"double_point", PER_LANE(store_xyzt(double_point(projective(in, lane)), out, lane))},
    {"add(ExtendedPoint, CachedPoint)", PER_LANE(store_xyzt(add(extended(in, lane), cached(in + 4, lane)), out, lane))},
    {"sub(ExtendedPoint, CachedPoint)", PER_LANE(store_xyzt(sub(extended(in, lane), cached(in + 4, lane)), out, lane))},
    {"add(ExtendedPoint, NielsPoint)", PER_LANE(store_xyzt(add(extended(in, lane), niels(in + 4, lane)), out, lane))},
    {"sub(ExtendedPoint, NielsPoint)", PER_LANE(store_xyzt(sub(extended(in, lane), niels(in + 4, lane)), out, lane))},
    {"negate(AffinePoint)", PER_LANE(store_affine(negate(affine(in, lane)), out, lane))},
    {"negate(NielsPoint)", PER_LANE(store_niels(negate(niels(in, lane)), out, lane))},
    {"encode(ProjectivePoint)", PER_LANE({
       std::uint8_t bytes[32];
       encode(projective(in, lane), bytes);
       store_words(bytes, out[0], lane);
     })},
    {"scalar_reduce", PER_LANE({
       std::uint8_t wide[64], reduced[32];
       pack52(in, 2, lane, wide, 64);
       scalar_reduce(wide, reduced);
       unpack52(reduced, out[0], lane);
     })},
    {"scalar_mul_add", PER_LANE({
       std::uint8_t a[32], b[32], c[32], result[32];
       pack52(in, 1, lane, a, 32);
       pack52(in + 1, 1, lane, b, 32);
       pack52(in + 2, 1, lane, c, 32);
       scalar_mul_add(a, b, c, result);
       unpack52(result, out[0], lane);
     })},
};

#undef PER_LANE

#if defined(__x86_64__)
// scalar_reduce_x8 and scalar_mul_add_x8 on eight lanes' bytes.
void scalar_reduce_x8_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  std::uint8_t wide[ifma::LANES][64], reduced[ifma::LANES][32];
  for (std::size_t lane = 0; lane < ifma::LANES; ++lane) pack52(in, 2, lane, wide[lane], 64);
  ifma::scalar_reduce_x8(wide, reduced);
  for (std::size_t lane = 0; lane < ifma::LANES; ++lane) unpack52(reduced[lane], out[0], lane);
}

void scalar_mul_add_x8_runner(const LaneLimbs* in, LaneLimbs* out, unsigned) {
  std::uint8_t a[ifma::LANES][32], b[ifma::LANES][32], c[ifma::LANES][32], result[ifma::LANES][32];
  for (std::size_t lane = 0; lane < ifma::LANES; ++lane) {
    pack52(in, 1, lane, a[lane], 32);
    pack52(in + 1, 1, lane, b[lane], 32);
    pack52(in + 2, 1, lane, c[lane], 32);
  }
  ifma::scalar_mul_add_x8(a, b, c, result);
  for (std::size_t lane = 0; lane < ifma::LANES; ++lane) unpack52(result[lane], out[0], lane);
}

const Runner IFMA_SCALAR[] = {
    {"scalar_reduce_x8", scalar_reduce_x8_runner},
    {"scalar_mul_add_x8", scalar_mul_add_x8_runner},
};
#endif

}  // namespace

RunnerTable portable_runners() { return {"portable", LANES, PORTABLE, std::size(PORTABLE)}; }

#if defined(__x86_64__)
RunnerTable ifma_scalar_runners() { return {"avx512_ifma", ifma::LANES, IFMA_SCALAR, std::size(IFMA_SCALAR)}; }
#endif

}  // namespace torvel::ed25519::backend::bounds_runners
