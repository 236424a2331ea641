// The edwards25519 group law on eight independent points at once, one per
// 64-bit lane, over the radix-2^52 vector field of field.h. The
// coordinate systems and formulas are those of the portable point.h:
//  - Extended52x8 (X:Y:Z:T), Projective52x8 (X:Y:Z) (extended without T, the
//    input of doublings so a chain of doublings never pays for T);
//  - Completed52x8 ((X:Z),(Y:T)), the output of every addition and doubling;
//  - Cached52x8 (Y+X, Y-X, 2Z, 2dT) and Niels52x8 (y+x, y-x, 2dxy), prepared
//    second operands of additions.
// Every coordinate is tight (Fe52x8); the costs count field multiplications
// (M, about 82 instructions of which 64 madds) and squarings (S, about 70 of
// which 44 madds) of field.h, plus carries.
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

// Extended -> cached: 1M, 3 carries. d2 is the constant 2d in every lane.
TORVEL_IFMA_INLINE Cached52x8 to_cached(const Extended52x8& p, const Fe52x8& d2) {
  return Cached52x8{carry(add(p.Y, p.X)), carry(sub(p.Y, p.X)), carry(add(p.Z, p.Z)), mul(p.T, d2)};
}

// 2p: x' = 2XY / (Y^2 - X^2), y' = (Y^2 + X^2) / (2Z^2 - Y^2 + X^2). 2XY is
// one doubled multiplication rather than (X + Y)^2 - X^2 - Y^2, which would
// cost a squaring plus two carries more; the squares only feed additions, so
// they stay lazy and are carried once after them. Y^2 and 2Z^2 start their
// columns at a multiple of p large enough for the subtractions that follow,
// which then need no bias adds. Cost: 3S and 1M (all but 2XY lazy), 4
// carries.
TORVEL_IFMA_INLINE Completed52x8 double_point(const Projective52x8& p) {
  const Fe52x8Loose xx = square_lazy(p.X);
  const Fe52x8Loose yy = square_lazy_biased(p.Y);      // Y^2 + 2048p
  const Fe52x8Loose zz2 = square_times_two_lazy_biased(p.Z);  // 2Z^2 + 128p
  Completed52x8 r;
  r.X = mul_times_two(p.X, p.Y);
  r.Y = carry(add(yy, xx));  // limbs < 2^63 + 2^57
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

// p + q where lanes set in `negate` add -q instead. -q swaps y+x with y-x
// and negates 2dT; the swap is a blend of the inputs and the negation
// exchanges the Z and T outputs, so both signs cost the same. Cost: 4M
// (lazy), 6 carries, 20 blends.
TORVEL_IFMA_INLINE Completed52x8 add(const Extended52x8& p, const Cached52x8& q, __mmask8 negate) {
  const Fe52x8 ypx = select(negate, q.y_plus_x, q.y_minus_x);
  const Fe52x8 ymx = select(negate, q.y_minus_x, q.y_plus_x);
  return point52_detail::finish_add(mul_lazy(carry(add(p.Y, p.X)), ypx),
                                    mul_lazy(carry(sub(p.Y, p.X)), ymx), mul_lazy(p.T, q.t2d),
                                    mul_lazy(p.Z, q.z2), negate);
}

// p + q for a prepared affine q (z = 1, so d = 2Z), lanes set in `negate`
// adding -q as above. Cost: 3M (lazy), 6 carries, 20 blends.
TORVEL_IFMA_INLINE Completed52x8 add(const Extended52x8& p, const Niels52x8& q, __mmask8 negate) {
  const Fe52x8 ypx = select(negate, q.y_plus_x, q.y_minus_x);
  const Fe52x8 ymx = select(negate, q.y_minus_x, q.y_plus_x);
  return point52_detail::finish_add(mul_lazy(carry(add(p.Y, p.X)), ypx),
                                    mul_lazy(carry(sub(p.Y, p.X)), ymx), mul_lazy(p.T, q.xy2d),
                                    add(p.Z, p.Z), negate);
}

// Per-lane table lookups by gathers: the digit indices are known before the
// additions that need the entries, so the gathers overlap with arithmetic.
// (Loading each lane's entry and transposing measured slower.)

// Lane l gets table[index[l]] (lane l of it). The table is an array of 8-lane
// cached points, so the entry's limb for lane l sits at qword offset
// index[l] * 160 + limb * 8 + l. In: index[l] within the table. Cost: 20
// gathers, 3 shifts/adds.
TORVEL_IFMA_INLINE Cached52x8 select_cached(const Cached52x8* table, __m512i index) {
  constexpr int QWORDS_PER_ENTRY = sizeof(Cached52x8) / sizeof(std::uint64_t);
  static_assert(QWORDS_PER_ENTRY == 4 * 5 * LANES);
  static_assert(QWORDS_PER_ENTRY == 128 + 32);
  using field52_detail::shl;
  const __m512i scaled = _mm512_add_epi64(shl(index, 7), shl(index, 5));
  const __m512i offsets = _mm512_add_epi64(scaled, _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0));
  const long long* base = reinterpret_cast<const long long*>(table);
  Cached52x8 r;
  Fe52x8* coordinates[4] = {&r.y_plus_x, &r.y_minus_x, &r.z2, &r.t2d};
  for (int q = 0; q < 20; ++q) {
    coordinates[q / 5]->v[q % 5] =
        _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xff, offsets, base + q * LANES, 8);
  }
  return r;
}

// A table of single (not 8-lane) niels points has one 128-byte row per
// entry: the limbs of y+x, y-x and 2dxy, then a zero pad.
inline constexpr int NIELS_ROW_QWORDS = 16;

// Lane l gets entry index[l] of such a table. In: index[l] within the table.
// Cost: 15 gathers, 1 shift.
TORVEL_IFMA_INLINE Niels52x8 select_niels(const std::uint64_t (*table)[NIELS_ROW_QWORDS],
                                          __m512i index) {
  const __m512i offsets = field52_detail::shl(index, 4);
  const long long* base = reinterpret_cast<const long long*>(table);
  Niels52x8 r;
  Fe52x8* coordinates[3] = {&r.y_plus_x, &r.y_minus_x, &r.xy2d};
  for (int q = 0; q < 15; ++q) {
    coordinates[q / 5]->v[q % 5] =
        _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xff, offsets, base + q, 8);
  }
  return r;
}

}  // namespace torvel::ed25519::backend::ifma
