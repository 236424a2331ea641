// The edwards25519 group law on four independent points at once, one per
// 64-bit lane, over the radix-2^25.5 vector field of field.h. The
// coordinate systems and formulas are those of the portable point.h and the
// IFMA point.h:
//  - Extended25x4 (X:Y:Z:T), Projective25x4 (X:Y:Z) (extended without T, the
//    input of doublings so a chain of doublings never pays for T);
//  - Completed25x4 ((X:Z),(Y:T)), the output of every addition and doubling,
//    its coordinates loose (sums and differences of products, which the
//    multiplications converting it take as they are);
//  - SumForm25x4 (Y+X, Y-X, Z, T), extended as the first operand of an
//    addition reads it;
//  - Cached25x4 (Y+X, Y-X, 2Z, 2dT) and Niels25x4 (y+x, y-x, 2dxy), prepared
//    second operands of additions.
// Costs count field multiplications (M, about 320 instructions of which 109
// vpmuludq) and squarings (S, about 215 of which 60 vpmuludq) of field.h,
// plus carries (C, about 40 instructions).
// Only translation units compiled with the AVX2 flag may include this
// header. Nothing here is specific to verification: 4-lane signing can
// build on the same forms.
//
// Thread-safety: plain values and pure functions, no shared state.
// Constant-time: no function here branches on lane values.
#pragma once

#include "crypto/ed25519/backend/avx2/field.h"

namespace torvel::ed25519::backend::avx2 {

struct Extended25x4 {
  Fe25x4 X, Y, Z, T;
};

struct Projective25x4 {
  Fe25x4 X, Y, Z;
};

struct Completed25x4 {
  Fe25x4Loose X, Y, Z, T;
};

struct Cached25x4 {
  Fe25x4Loose y_plus_x, y_minus_x, z2, t2d;
};

struct Niels25x4 {
  Fe25x4Loose y_plus_x, y_minus_x, xy2d;
};

// An extended point (X:Y:Z:T) kept as Y+X, Y-X, Z and T: all that an
// addition reads of its first operand.
struct SumForm25x4 {
  Fe25x4Loose y_plus_x, y_minus_x;
  Fe25x4 Z, T;
};

// The neutral element (0, 1) in every lane.
TORVEL_AVX2_INLINE Extended25x4 identity_extended() { return Extended25x4{zero(), one(), one(), zero()}; }

// -p: (-X, Y, Z, -T). Cost: 2 negations, 2 C.
TORVEL_AVX2_INLINE Extended25x4 negate(const Extended25x4& p) {
  return Extended25x4{carry(neg(p.X)), p.Y, p.Z, carry(neg(p.T))};
}

// Completed -> projective: 3M.
TORVEL_AVX2_INLINE Projective25x4 to_projective(const Completed25x4& p) {
  return Projective25x4{mul(p.X, p.T), mul(p.Y, p.Z), mul(p.Z, p.T)};
}

// Completed -> extended: 4M.
TORVEL_AVX2_INLINE Extended25x4 to_extended(const Completed25x4& p) {
  return Extended25x4{mul(p.X, p.T), mul(p.Y, p.Z), mul(p.Z, p.T), mul(p.X, p.Y)};
}

// Completed -> sum form: 4M and an addition and a subtraction.
TORVEL_AVX2_INLINE SumForm25x4 to_sum_form(const Completed25x4& p) {
  const Fe25x4 x = mul(p.X, p.T);
  const Fe25x4 y = mul(p.Y, p.Z);
  return {add(y, x), sub(y, x), mul(p.Z, p.T), mul(p.X, p.Y)};
}

// Extended -> sum form: an addition and a subtraction.
TORVEL_AVX2_INLINE SumForm25x4 to_sum_form(const Extended25x4& p) {
  return {add(p.Y, p.X), sub(p.Y, p.X), p.Z, p.T};
}

// Sum form -> cached: 1M. d2 is the constant 2d in every lane.
TORVEL_AVX2_INLINE Cached25x4 to_cached(const SumForm25x4& p, const Fe25x4& d2) {
  return Cached25x4{p.y_plus_x, p.y_minus_x, add(p.Z, p.Z), mul(p.T, d2)};
}

// 2p: x' = 2XY / (Y^2 - X^2), y' = (Y^2 + X^2) / (2Z^2 - Y^2 + X^2), with
// 2XY = (X + Y)^2 - (Y^2 + X^2), as the portable double_point. Y^2 + X^2 and
// Y^2 - X^2 are carried, being subtracted from. Cost: 4S, 2C, 5 additions or
// subtractions.
TORVEL_AVX2_INLINE Completed25x4 double_point(const Projective25x4& p) {
  const Fe25x4 xx = square(p.X);
  const Fe25x4 yy = square(p.Y);
  const Fe25x4 zz2 = square_times_two(p.Z);
  const Fe25x4 sum_squared = square(add(p.X, p.Y));
  const Fe25x4 yy_plus_xx = carry(add(yy, xx));
  const Fe25x4 yy_minus_xx = carry(sub(yy, xx));
  Completed25x4 r;
  r.X = sub(sum_squared, yy_plus_xx);
  r.Y = yy_plus_xx;
  r.Z = yy_minus_xx;
  r.T = sub(zz2, yy_minus_xx);
  return r;
}

namespace point25_detail {

// Shared tail of both additions: with a = (Y+X)(y+x), b = (Y-X)(y-x),
// c = T * 2dt and d = 2Zz the sum is ((a - b) : (d + c)), ((a + b) :
// (d - c)); lanes set in `negate` exchange the Z and T outputs, which is the
// sum with -q. Cost: 4 additions or subtractions, 20 blends.
TORVEL_AVX2_INLINE Completed25x4 finish_add(const Fe25x4& a, const Fe25x4& b, const Fe25x4& c,
                                            const Fe25x4& d, __m256i negate) {
  const Fe25x4Loose d_plus_c = add(d, c);
  const Fe25x4Loose d_minus_c = sub(d, c);
  Completed25x4 r;
  r.X = sub(a, b);
  r.Y = add(a, b);
  r.Z = select(negate, d_plus_c, d_minus_c);
  r.T = select(negate, d_minus_c, d_plus_c);
  return r;
}

}  // namespace point25_detail

// p + q where lanes whose mask `negate` is all ones add -q instead. -q
// swaps y+x with y-x and negates 2dT; the swap is a blend of the inputs and
// the negation exchanges the Z and T outputs, so both signs cost the same.
// Cost: 4M, 40 blends.
TORVEL_AVX2_INLINE Completed25x4 add(const SumForm25x4& p, const Cached25x4& q, __m256i negate) {
  const Fe25x4Loose ypx = select(negate, q.y_plus_x, q.y_minus_x);
  const Fe25x4Loose ymx = select(negate, q.y_minus_x, q.y_plus_x);
  return point25_detail::finish_add(mul(p.y_plus_x, ypx), mul(p.y_minus_x, ymx), mul(p.T, q.t2d),
                                    mul(p.Z, q.z2), negate);
}

// p + q for a prepared affine q (z = 1, so d = 2Z, carried), lanes set in
// `negate` adding -q as above. Cost: 3M, 1C, 40 blends.
TORVEL_AVX2_INLINE Completed25x4 add(const SumForm25x4& p, const Niels25x4& q, __m256i negate) {
  const Fe25x4Loose ypx = select(negate, q.y_plus_x, q.y_minus_x);
  const Fe25x4Loose ymx = select(negate, q.y_minus_x, q.y_plus_x);
  return point25_detail::finish_add(mul(p.y_plus_x, ypx), mul(p.y_minus_x, ymx), mul(p.T, q.xy2d),
                                    carry(add(p.Z, p.Z)), negate);
}

// Per-lane table lookups. Each lane's entry is a few 32-byte rows of 32-bit
// limbs in memory, limb 2q in the low and limb 2q + 1 in the high half of
// qword q; four lanes' rows are loaded as 128-bit halves and interleaved in
// registers into limb vectors (no gathers).

// One lane of a cached point, laid out for loading by lane: the 32-bit limbs
// of y+x, y-x, 2z and 2dt (five 32-byte rows). Loose limbs fit 32 bits.
struct alignas(32) CachedLane {
  std::uint32_t limbs[4 * LIMBS];
};

// A table of single (not 4-lane) niels points has one 128-byte row per
// entry: the 32-bit limbs of y+x, y-x and 2dxy, then two zero pads.
inline constexpr int NIELS_ROW_WORDS = 32;

namespace point25_detail {

// Qwords 2h and 2h + 1 (limbs 4h .. 4h + 3) of the four lanes' entries:
// out[0] holds qword 2h of every lane, out[1] qword 2h + 1. Cost: 4
// 128-bit loads (two folded into inserts), 2 inserts, 2 unpacks.
TORVEL_AVX2_INLINE void load_qword_pair(const std::uint32_t* const (&entries)[LANES], int h,
                                        __m256i (&out)[2]) {
  const auto half = [&](std::size_t lane) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(entries[lane] + 4 * h));
  };
  const __m256i lanes02 = _mm256_inserti128_si256(_mm256_castsi128_si256(half(0)), half(2), 1);
  const __m256i lanes13 = _mm256_inserti128_si256(_mm256_castsi128_si256(half(1)), half(3), 1);
  out[0] = _mm256_unpacklo_epi64(lanes02, lanes13);
  out[1] = _mm256_unpackhi_epi64(lanes02, lanes13);
}

// Limbs 0 .. 2 QWORDS - 1 of the four lanes' entries (16-byte aligned) as
// limb vectors, upper halves clear. Cost per qword: 2 loads, 1 insert, 1
// unpack, 1 and, 1 shift.
template <int QWORDS>
TORVEL_AVX2_INLINE void load_limbs(const std::uint32_t* const (&entries)[LANES],
                                   __m256i (&limbs)[2 * QWORDS]) {
  static_assert(QWORDS % 2 == 0);
  const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
#pragma GCC unroll 10
  for (int h = 0; h < QWORDS / 2; ++h) {
    __m256i pair[2];
    load_qword_pair(entries, h, pair);
#pragma GCC unroll 2
    for (int q = 0; q < 2; ++q) {
      limbs[4 * h + 2 * q] = _mm256_and_si256(pair[q], low32);
      limbs[4 * h + 2 * q + 1] = _mm256_srli_epi64(pair[q], 32);
    }
  }
}

}  // namespace point25_detail

// Stores lane l of p into *out[l]. In: limbs < 2^32 (loose values qualify).
// Cost: 20 shifts and ors, 20 shuffles, 20 stores.
TORVEL_AVX2_INLINE void store_lanes(const Cached25x4& p, CachedLane* const (&out)[LANES]) {
  const Fe25x4Loose* coordinates[4] = {&p.y_plus_x, &p.y_minus_x, &p.z2, &p.t2d};
  __m256i qwords[2 * LIMBS];  // qword q of every lane: limb 2q | limb 2q + 1 << 32
  #pragma GCC unroll 20
  for (int q = 0; q < 2 * LIMBS; ++q) {
    const int limb = 2 * q;
    qwords[q] =
        _mm256_or_si256(coordinates[limb / LIMBS]->v[limb % LIMBS],
                        _mm256_slli_epi64(coordinates[(limb + 1) / LIMBS]->v[(limb + 1) % LIMBS], 32));
  }
#pragma GCC unroll 5
  for (int r = 0; r < 5; ++r) {
    // A 4 x 4 transpose of qwords 4r .. 4r + 3: the rows of the four lanes.
    const __m256i t0 = _mm256_unpacklo_epi64(qwords[4 * r], qwords[4 * r + 1]);
    const __m256i t1 = _mm256_unpackhi_epi64(qwords[4 * r], qwords[4 * r + 1]);
    const __m256i t2 = _mm256_unpacklo_epi64(qwords[4 * r + 2], qwords[4 * r + 3]);
    const __m256i t3 = _mm256_unpackhi_epi64(qwords[4 * r + 2], qwords[4 * r + 3]);
    const __m256i rows[LANES] = {
        _mm256_permute2x128_si256(t0, t2, 0x20), _mm256_permute2x128_si256(t1, t3, 0x20),
        _mm256_permute2x128_si256(t0, t2, 0x31), _mm256_permute2x128_si256(t1, t3, 0x31)};
#pragma GCC unroll 4
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(out[lane]->limbs + 8 * r), rows[lane]);
    }
  }
}

// Lane l gets *entries[l]. Out: loose limbs as stored. Cost: 40 loads, 30
// shuffles, 40 ands and shifts.
TORVEL_AVX2_INLINE Cached25x4 load_lanes(const CachedLane* const (&entries)[LANES]) {
  const std::uint32_t* rows[LANES];
  #pragma GCC unroll 4
  for (std::size_t lane = 0; lane < LANES; ++lane) rows[lane] = entries[lane]->limbs;
  __m256i limbs[4 * LIMBS];
  point25_detail::load_limbs<2 * LIMBS>(rows, limbs);
  Cached25x4 r;
  Fe25x4Loose* coordinates[4] = {&r.y_plus_x, &r.y_minus_x, &r.z2, &r.t2d};
  #pragma GCC unroll 40
  for (int q = 0; q < 4 * LIMBS; ++q) coordinates[q / LIMBS]->v[q % LIMBS] = limbs[q];
  return r;
}

// Lane l gets the niels point in the 32-byte aligned row *rows[l] of a niels
// table. Cost: 32 loads, 24 shuffles, 32 ands and shifts.
TORVEL_AVX2_INLINE Niels25x4 load_lanes(const std::uint32_t (*const (&rows)[LANES])[NIELS_ROW_WORDS]) {
  const std::uint32_t* entries[LANES];
  #pragma GCC unroll 4
  for (std::size_t lane = 0; lane < LANES; ++lane) entries[lane] = *rows[lane];
  __m256i limbs[NIELS_ROW_WORDS];
  point25_detail::load_limbs<NIELS_ROW_WORDS / 2>(entries, limbs);
  Niels25x4 r;
  Fe25x4Loose* coordinates[3] = {&r.y_plus_x, &r.y_minus_x, &r.xy2d};
  #pragma GCC unroll 30
  for (int q = 0; q < 3 * LIMBS; ++q) coordinates[q / LIMBS]->v[q % LIMBS] = limbs[q];
  return r;
}

}  // namespace torvel::ed25519::backend::avx2
