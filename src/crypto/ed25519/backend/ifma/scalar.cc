// Scalars mod L, eight lanes at once: the Montgomery arithmetic of
// backend/common/scalar.cc with every limb operation on a vector of eight
// lanes and every 52x52-bit product split by vpmadd52luq / vpmadd52huq.
#include "crypto/ed25519/backend/ifma/scalar.h"

#include <immintrin.h>

#include "crypto/ed25519/backend/ifma/field.h"
#include "crypto/ed25519/backend/common/scalar.h"

namespace torvel::ed25519::backend::ifma {
namespace {

using field52_detail::hi;
using field52_detail::lo;
using field52_detail::shl;
using field52_detail::shr;
using field52_detail::splat;

using namespace scalar_constants;

// Five limbs of eight lanes; every limb below 2^52 wherever the type is used.
struct Sc52x8 {
  __m512i v[5];
};

TORVEL_IFMA_INLINE Sc52x8 splat_limbs(const std::uint64_t (&c)[5]) {
  return Sc52x8{{splat(c[0]), splat(c[1]), splat(c[2]), splat(c[3]), splat(c[4])}};
}

// Word w (64 bits) of every row of `rows`, an array of eight rows of
// 8 * WORDS bytes: a gather with fixed indices (row * WORDS + w, scale 8).
// The masked form with a zero source: GCC 12's unmasked gather trips
// -Wuninitialized on its undefined merge operand.
template <int WORDS>
TORVEL_IFMA_INLINE __m512i gather_word(const std::uint8_t* rows, int w) {
  const __m512i index =
      _mm512_add_epi64(_mm512_setr_epi64(0, WORDS, 2 * WORDS, 3 * WORDS, 4 * WORDS, 5 * WORDS,
                                         6 * WORDS, 7 * WORDS),
                       _mm512_set1_epi64(w));
  return _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xff, index, rows, 8);
}

// The 52-bit limb starting at bit `bit` of the little-endian words w[0..n).
// Bits beyond word n - 1 read as zero. Out: < 2^52.
template <int N>
TORVEL_IFMA_INLINE __m512i limb_at(const __m512i (&w)[N], int bit) {
  const int word = bit / 64, shift = bit % 64;
  __m512i v = shr(w[word], shift);
  if (shift > 12 && word + 1 < N) v = _mm512_or_si512(v, shl(w[word + 1], 64 - shift));
  return _mm512_and_si512(v, splat(LIMB52_MASK));
}

// Eight 32-byte rows as five limbs (the top one of 48 bits).
TORVEL_IFMA_INLINE Sc52x8 load32(const std::uint8_t (&rows)[LANES][32]) {
  __m512i w[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) w[i] = gather_word<4>(&rows[0][0], i);
  Sc52x8 r;
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) r.v[i] = limb_at(w, 52 * i);
  return r;
}

// Writes limbs (each < 2^52, value < 2^256) as eight 32-byte little-endian
// rows: four words per lane, scattered with fixed indices.
TORVEL_IFMA_INLINE void store32(const Sc52x8& a, std::uint8_t (&rows)[LANES][32]) {
  const __m512i w[4] = {
      _mm512_or_si512(a.v[0], shl(a.v[1], 52)), _mm512_or_si512(shr(a.v[1], 12), shl(a.v[2], 40)),
      _mm512_or_si512(shr(a.v[2], 24), shl(a.v[3], 28)),
      _mm512_or_si512(shr(a.v[3], 36), shl(a.v[4], 16))};
  const __m512i rows_index = _mm512_setr_epi64(0, 4, 8, 12, 16, 20, 24, 28);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    _mm512_i64scatter_epi64(&rows[0][0], _mm512_add_epi64(rows_index, _mm512_set1_epi64(i)),
                            w[i], 8);
  }
}

TORVEL_IFMA_INLINE void zero_columns(__m512i (&z)[10]) {
#pragma GCC unroll 10
  for (int k = 0; k < 10; ++k) z[k] = _mm512_setzero_si512();
}

// t / R mod L for the value t = sum z[k] 2^(52k), as in the portable
// montgomery_reduce: for i = 0..4 the digit n = z[i] * L_FACTOR mod 2^52
// makes z[i] + n L divisible by 2^52, and that column's high bits carry
// into the next; the result is (t + N L) / R with N < R, below t / R + L.
// In: columns < 2^57 (every caller's are below 31 * 2^52 with the multiples
// of L added). Out: limbs < 2^52 and value below t / R + L < 2^255, not
// subtracted. Cost: 45 madds, 10 shifts, 10 adds, 5 ands; a dependent
// chain of four instructions per digit (three madds and an add).
TORVEL_IFMA_INLINE Sc52x8 montgomery_reduce(__m512i (&z)[10]) {
  const __m512i m52 = splat(LIMB52_MASK), factor = splat(L_FACTOR);
  const __m512i l0 = splat(L_LIMBS[0]), l1 = splat(L_LIMBS[1]), l2 = splat(L_LIMBS[2]),
                l4 = splat(L_LIMBS[4]);  // L_LIMBS[3] is zero
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) {
    // madd52lo reads the low 52 bits of z[i], all the digit depends on.
    const __m512i n = lo(_mm512_setzero_si512(), z[i], factor);
    z[i] = lo(z[i], n, l0);  // now a multiple of 2^52
    z[i + 1] = hi(z[i + 1], n, l0);
    z[i + 1] = lo(z[i + 1], n, l1);
    z[i + 2] = hi(z[i + 2], n, l1);
    z[i + 2] = lo(z[i + 2], n, l2);
    z[i + 3] = hi(z[i + 3], n, l2);
    z[i + 4] = lo(z[i + 4], n, l4);
    z[i + 5] = hi(z[i + 5], n, l4);
    z[i + 1] = _mm512_add_epi64(z[i + 1], shr(z[i], 52));
  }
  Sc52x8 r;
#pragma GCC unroll 4
  for (int k = 5; k < 9; ++k) {
    z[k + 1] = _mm512_add_epi64(z[k + 1], shr(z[k], 52));
    r.v[k - 5] = _mm512_and_si512(z[k], m52);
  }
  r.v[4] = z[9];  // the value is below 2^255, so limb 4 < 2^47
  return r;
}

// a - L in the lanes where a >= L, a elsewhere, chosen by a mask from the
// borrow out of the subtraction. In: limbs < 2^52, value < 2^255. Out:
// limbs < 2^52, value reduced by L where it was at least L. Cost: 15
// subs/shifts, 5 ands, one test and 5 masked blends.
TORVEL_IFMA_INLINE Sc52x8 subtract_l_if_above(const Sc52x8& a) {
  const __m512i m52 = splat(LIMB52_MASK);
  Sc52x8 d;
  __m512i borrow = _mm512_setzero_si512();
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) {
    const __m512i t = _mm512_sub_epi64(_mm512_sub_epi64(a.v[i], splat(L_LIMBS[i])), borrow);
    d.v[i] = _mm512_and_si512(t, m52);
    borrow = shr(t, 63);
  }
  // A borrow out of the top limb means a < L: keep a there.
  const __mmask8 keep = _mm512_test_epi64_mask(borrow, borrow);
  Sc52x8 r;
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) r.v[i] = _mm512_mask_blend_epi64(keep, d.v[i], a.v[i]);
  return r;
}

}  // namespace

void scalar_reduce_x8(const std::uint8_t (&in)[LANES][64], std::uint8_t (&out)[LANES][32]) {
  __m512i w[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) w[i] = gather_word<8>(&in[0][0], i);
  // in = lo + hi * 2^260: lo the limbs at bits 0, 52, .., 208, hi those at
  // 260, .., 468 (its top limb 44 bits).
  Sc52x8 low, high;
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) {
    low.v[i] = limb_at(w, 52 * i);
    high.v[i] = limb_at(w, 260 + 52 * i);
  }
  // (lo R + hi R^2) / R = lo + hi R = in (mod L). Columns < 20 * 2^52;
  // t < 2^260 L + 2^252 L, so the reduction gives below (2 + 2^-8) L.
  __m512i z[10];
  zero_columns(z);
  field52_detail::add_product_columns(low.v, splat_limbs(R_MOD_L).v, z);
  field52_detail::add_product_columns(high.v, splat_limbs(RR_MOD_L).v, z);
  const Sc52x8 r = montgomery_reduce(z);
  store32(subtract_l_if_above(subtract_l_if_above(r)), out);
}

void scalar_mul_add_x8(const std::uint8_t (&a)[LANES][32], const std::uint8_t (&b)[LANES][32],
                       const std::uint8_t (&c)[LANES][32], std::uint8_t (&out)[LANES][32]) {
  const Sc52x8 la = load32(a), lb = load32(b), lc = load32(c);
  // t = a b + c < 2^511 + 2^256 < R L, columns < 11 * 2^52.
  __m512i z[10];
  zero_columns(z);
  field52_detail::add_product_columns(la.v, lb.v, z);
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) z[i] = _mm512_add_epi64(z[i], lc.v[i]);
  // m = t / R mod L, below 2L: small enough (m R^2 < R L) to multiply on
  // without subtracting L first.
  const Sc52x8 m = montgomery_reduce(z);
  zero_columns(z);
  field52_detail::add_product_columns(m.v, splat_limbs(RR_MOD_L).v, z);
  // m R^2 / R = t mod L, below 2L.
  store32(subtract_l_if_above(montgomery_reduce(z)), out);
}

}  // namespace torvel::ed25519::backend::ifma
