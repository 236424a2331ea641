// The edwards25519 group law on eight independent points at once, one per
// 64-bit lane, over the radix-2^52 vector field of field.h. The
// coordinate systems and formulas are those of the portable point.h:
//  - Extended52x8 (X:Y:Z:T), Projective52x8 (X:Y:Z) (extended without T, the
//    input of doublings so a chain of doublings never pays for T);
//  - Completed52x8 ((X:Z),(Y:T)), the output of every addition and doubling;
//  - SumForm52x8 (Y+X, Y-X, Z, T), extended as the first operand of an
//    addition reads it;
//  - Cached52x8 (Y+X, Y-X, 2Z, 2dT) and Niels52x8 (y+x, y-x, 2dxy), prepared
//    second operands of additions.
// Every coordinate is tight (Fe52x8); the costs count field multiplications
// (M: 63 instructions lazy, 76 carried, of which 57 and 55 madds) and
// squarings (S: 51 to 56 lazy, 64 carried, of which 35 to 40 madds) of
// field.h, plus carries.
// Only translation units compiled with the AVX-512 IFMA flags may include
// this header.
//
// Thread-safety: plain values and pure functions, no shared state.
// Constant-time: no function here branches on lane values.
#pragma once

#include "crypto/ed25519/backend/ifma/field.h"

namespace torvel::ed25519::backend::ifma {

struct Extended52x8 {
  Fe52x8 X, Y, Z, T;
};

struct Projective52x8 {
  Fe52x8 X, Y, Z;
};

struct Completed52x8 {
  Fe52x8 X, Y, Z, T;
};

struct Cached52x8 {
  Fe52x8 y_plus_x, y_minus_x, z2, t2d;
};

struct Niels52x8 {
  Fe52x8 y_plus_x, y_minus_x, xy2d;
};

// The neutral element (0, 1) in every lane.
TORVEL_IFMA_INLINE Extended52x8 identity_extended() {
  return Extended52x8{zero(), one(), one(), zero()};
}

// -p: (-X, Y, Z, -T). Cost: 2 negations, 2 carries.
TORVEL_IFMA_INLINE Extended52x8 negate(const Extended52x8& p) {
  return Extended52x8{carry(neg(p.X)), p.Y, p.Z, carry(neg(p.T))};
}

// Completed -> projective: 3M.
TORVEL_IFMA_INLINE Projective52x8 to_projective(const Completed52x8& p) {
  return Projective52x8{mul(p.X, p.T), mul(p.Y, p.Z), mul(p.Z, p.T)};
}

// Completed -> extended: 4M.
TORVEL_IFMA_INLINE Extended52x8 to_extended(const Completed52x8& p) {
  return Extended52x8{mul(p.X, p.T), mul(p.Y, p.Z), mul(p.Z, p.T), mul(p.X, p.Y)};
}

// 2p: x' = 2XY / (Y^2 - X^2), y' = (Y^2 + X^2) / (2Z^2 - Y^2 + X^2), with
// 2XY = (X + Y)^2 - (Y^2 + X^2): a squaring (37 madds, 2 vpmullq) where a
// doubled multiplication takes 57 and 2, for one carry (15 instructions)
// more. The squares only feed additions, so they stay lazy and are carried
// once after them; (X + Y)^2, Y^2 and 2Z^2 start their columns at a
// multiple of p large enough for the subtractions that follow, which then
// need no bias adds; X^2 folds fewer of its columns whole (square_lazy) so
// that Y^2 + X^2 stays below 2^64. Cost: 4S (lazy), 5 carries.
TORVEL_IFMA_INLINE Completed52x8 double_point(const Projective52x8& p) {
  const Fe52x8Loose xx = square_lazy(p.X);
  const Fe52x8Loose yy = square_lazy_biased(p.Y);                       // Y^2 + 2048p
  const Fe52x8Loose zz2 = square_times_two_lazy_biased(p.Z);            // 2Z^2 + 128p
  const Fe52x8Loose sum_squared = square_lazy_biased(carry(add(p.X, p.Y)));  // (X + Y)^2 + 2048p
  Completed52x8 r;
  r.Y = carry(add(yy, xx));  // within BIASED_SQUARE plus LAZY_SQUARE
  r.X = carry(sub_biased(sum_squared, r.Y));
  r.Z = carry(sub_biased(yy, xx));
  r.T = carry(sub_biased(zz2, r.Z));
  return r;
}

namespace point52_detail {

// Shared tail of both additions: with a = (Y+X)(y+x), b = (Y-X)(y-x),
// c = T * 2dt and d = Z * 2z (lazy products, d possibly 2Z) the sum is
// ((a - b) : (d + c)), ((a + b) : (d - c)); lanes set in `negate` exchange
// the Z and T outputs, which is the sum with -q. Cost: 4 carries, 10 blends.
TORVEL_IFMA_INLINE Completed52x8 finish_add(const Fe52x8Loose& a, const Fe52x8Loose& b,
                                            const Fe52x8Loose& c, const Fe52x8Loose& d,
                                            __mmask8 negate) {
  const Fe52x8 d_plus_c = carry(add(d, c));
  const Fe52x8 d_minus_c = carry(sub_wide(d, c));
  Completed52x8 r;
  r.X = carry(sub_wide(a, b));
  r.Y = carry(add(a, b));
  r.Z = select(negate, d_plus_c, d_minus_c);
  r.T = select(negate, d_minus_c, d_plus_c);
  return r;
}

}  // namespace point52_detail

// An extended point (X:Y:Z:T) kept as Y+X, Y-X, Z and T: all that an
// addition reads of its first operand. Every member tight.
struct SumForm52x8 {
  Fe52x8 y_plus_x, y_minus_x, Z, T;
};

// The neutral element (0, 1) in every lane, in sum form.
TORVEL_IFMA_INLINE SumForm52x8 identity_sum_form() { return {one(), one(), one(), zero()}; }

// Completed -> sum form: 4M (X T and Y Z lazy), 4 carries. Y+X and Y-X are
// carried once each, straight from the lazy products, where going through
// extended form carries X and Y and then their sum and difference again.
TORVEL_IFMA_INLINE SumForm52x8 to_sum_form(const Completed52x8& p) {
  const Fe52x8Loose x = mul_lazy(p.X, p.T);  // within LAZY_PRODUCT
  const Fe52x8Loose y = mul_lazy(p.Y, p.Z);
  return {carry(add(y, x)), carry(sub_wide(y, x)), mul(p.Z, p.T), mul(p.X, p.Y)};
}

// Extended -> sum form: 2 carries.
TORVEL_IFMA_INLINE SumForm52x8 to_sum_form(const Extended52x8& p) {
  return {carry(add(p.Y, p.X)), carry(sub(p.Y, p.X)), p.Z, p.T};
}

// Sum form -> cached: 1M, 1 carry. d2 is the constant 2d in every lane.
TORVEL_IFMA_INLINE Cached52x8 to_cached(const SumForm52x8& p, const Fe52x8& d2) {
  return Cached52x8{p.y_plus_x, p.y_minus_x, carry(add(p.Z, p.Z)), mul(p.T, d2)};
}

// p + q where lanes set in `negate` add -q instead. -q swaps y+x with y-x
// and negates 2dT; the swap is a blend of the inputs and the negation
// exchanges the Z and T outputs, so both signs cost the same. Cost: 4M
// (lazy), 4 carries, 20 blends.
TORVEL_IFMA_INLINE Completed52x8 add(const SumForm52x8& p, const Cached52x8& q, __mmask8 negate) {
  const Fe52x8 ypx = select(negate, q.y_plus_x, q.y_minus_x);
  const Fe52x8 ymx = select(negate, q.y_minus_x, q.y_plus_x);
  return point52_detail::finish_add(mul_lazy(p.y_plus_x, ypx), mul_lazy(p.y_minus_x, ymx),
                                    mul_lazy(p.T, q.t2d), mul_lazy(p.Z, q.z2), negate);
}

// p + q for a prepared affine q (z = 1, so d = 2Z), lanes set in `negate`
// adding -q as above. Cost: 3M (lazy), 4 carries, 20 blends.
TORVEL_IFMA_INLINE Completed52x8 add(const SumForm52x8& p, const Niels52x8& q, __mmask8 negate) {
  const Fe52x8 ypx = select(negate, q.y_plus_x, q.y_minus_x);
  const Fe52x8 ymx = select(negate, q.y_minus_x, q.y_plus_x);
  return point52_detail::finish_add(mul_lazy(p.y_plus_x, ypx), mul_lazy(p.y_minus_x, ymx),
                                    mul_lazy(p.T, q.xy2d), add(p.Z, p.Z), negate);
}

// Per-lane table lookups. Each lane's entry is a few 64-byte rows of limbs
// in memory; eight lanes' rows are loaded whole and transposed in registers
// into limb vectors: 24 loads and 60 shuffles for a cached entry in place
// of 20 8-lane gathers, each of which some cores decode into dozens of
// micro-ops that compete with the arithmetic. The verification kernel is
// about 1.1 times as fast with the lane loads as with gathers.

// One lane of a cached point, laid out for loading by lane: the limbs of
// y+x, y-x, 2z and 2dt, then four qwords of padding (three 64-byte rows).
struct alignas(64) CachedLane {
  std::uint64_t limbs[24];
};

// A table of single (not 8-lane) niels points has one 128-byte row per
// entry: the limbs of y+x, y-x and 2dxy, then a zero pad.
inline constexpr int NIELS_ROW_QWORDS = 16;

namespace point52_detail {

// out[c] lane r = in[r] lane c for an 8 x 8 matrix of qwords: pairs of rows
// interleaved, then 128-bit blocks, then 256-bit halves (written as vector
// shuffles: GCC 12's unpack and shuffle intrinsics trip -Wuninitialized on
// their undefined merge operand). An involution. Cost: 24 shuffles (fewer
// when some outputs are unused).
TORVEL_IFMA_INLINE void transpose8x8(const __m512i (&in)[8], __m512i (&out)[8]) {
  using field52_detail::U64x8;
  U64x8 pairs[8], quads[8];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    // Block k of pairs[2i] holds column 2k of rows 2i, 2i + 1; block k of
    // pairs[2i + 1], column 2k + 1.
    const U64x8 a = reinterpret_cast<U64x8>(in[2 * i]), b = reinterpret_cast<U64x8>(in[2 * i + 1]);
    pairs[2 * i] = __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14);
    pairs[2 * i + 1] = __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    // quads[i] (rows 0..3) and quads[4 + i] (rows 4..7) hold columns c and
    // c + 4, c = 2 (i / 2) + i % 2, as blocks: column c of the first row
    // pair, column c + 4 of it, then the same of the second pair.
    const int p = i % 2;       // which of a row pair's two interleavings
    const bool upper = i / 2;  // blocks 1 and 3 (columns 2, 6 or 3, 7)
    for (int h = 0; h < 2; ++h) {
      const U64x8 a = pairs[4 * h + p], b = pairs[4 * h + p + 2];
      quads[4 * h + i] = upper ? __builtin_shufflevector(a, b, 2, 3, 6, 7, 10, 11, 14, 15)
                               : __builtin_shufflevector(a, b, 0, 1, 4, 5, 8, 9, 12, 13);
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const int column = 2 * (i / 2) + i % 2;
    const U64x8 a = quads[i], b = quads[4 + i];
    out[column] = reinterpret_cast<__m512i>(__builtin_shufflevector(a, b, 0, 1, 4, 5, 8, 9, 12, 13));
    out[column + 4] = reinterpret_cast<__m512i>(__builtin_shufflevector(a, b, 2, 3, 6, 7, 10, 11, 14, 15));
  }
}

// Loads ROWS 64-byte rows of each lane's entry and transposes them: limb
// vector 8r + c holds qword c of row r of every lane. Cost: 8 ROWS loads,
// 24 ROWS shuffles.
template <int ROWS>
TORVEL_IFMA_INLINE void load_transposed(const std::uint64_t* const (&entries)[LANES],
                                        __m512i (&limbs)[8 * ROWS]) {
#pragma GCC unroll 3
  for (int r = 0; r < ROWS; ++r) {
    __m512i rows[8], columns[8];
#pragma GCC unroll 8
    for (std::size_t lane = 0; lane < LANES; ++lane) rows[lane] = _mm512_load_si512(entries[lane] + 8 * r);
    transpose8x8(rows, columns);
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) limbs[8 * r + c] = columns[c];
  }
}

}  // namespace point52_detail

// Stores lane l of p into *out[l]. Cost: 24 shuffles, 24 stores.
TORVEL_IFMA_INLINE void store_lanes(const Cached52x8& p, CachedLane* const (&out)[LANES]) {
  const Fe52x8* coordinates[4] = {&p.y_plus_x, &p.y_minus_x, &p.z2, &p.t2d};
  __m512i limbs[24];
  for (int q = 0; q < 20; ++q) limbs[q] = coordinates[q / 5]->v[q % 5];
  for (int q = 20; q < 24; ++q) limbs[q] = _mm512_setzero_si512();
#pragma GCC unroll 3
  for (int r = 0; r < 3; ++r) {
    __m512i rows[8], columns[8];
    for (int c = 0; c < 8; ++c) rows[c] = limbs[8 * r + c];
    point52_detail::transpose8x8(rows, columns);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      _mm512_store_si512(out[lane]->limbs + 8 * r, columns[lane]);
    }
  }
}

// Lane l gets *entries[l]. Cost: 24 loads, 60 shuffles.
TORVEL_IFMA_INLINE Cached52x8 load_lanes(const CachedLane* const (&entries)[LANES]) {
  const std::uint64_t* rows[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) rows[lane] = entries[lane]->limbs;
  __m512i limbs[24];
  point52_detail::load_transposed<3>(rows, limbs);
  Cached52x8 r;
  Fe52x8* coordinates[4] = {&r.y_plus_x, &r.y_minus_x, &r.z2, &r.t2d};
  for (int q = 0; q < 20; ++q) coordinates[q / 5]->v[q % 5] = limbs[q];
  return r;
}

// Lane l gets the niels point in the 64-byte aligned row *rows[l] of a niels
// table. Cost: 16 loads, 47 shuffles.
TORVEL_IFMA_INLINE Niels52x8 load_lanes(const std::uint64_t (*const (&rows)[LANES])[NIELS_ROW_QWORDS]) {
  const std::uint64_t* entries[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) entries[lane] = *rows[lane];
  __m512i limbs[16];
  point52_detail::load_transposed<2>(entries, limbs);
  Niels52x8 r;
  Fe52x8* coordinates[3] = {&r.y_plus_x, &r.y_minus_x, &r.xy2d};
  for (int q = 0; q < 15; ++q) coordinates[q / 5]->v[q % 5] = limbs[q];
  return r;
}

}  // namespace torvel::ed25519::backend::ifma
