// Arithmetic in GF(p), p = 2^255 - 19, on eight independent elements at once:
// one element per 64-bit lane of an AVX-512 vector, for the 8-lane
// verification kernel. Only translation units compiled with the AVX-512 IFMA
// flags (torvel_avx512_sources) may include this header.
//
// An element is five limbs in radix 2^52, value = v[0] + v[1]*2^52 +
// v[2]*2^104 + v[3]*2^156 + v[4]*2^208 (mod p); vector v[i] holds limb i of
// all eight lanes. 5 * 52 = 260 bits leave 5 bits above 2^255. Products use
// vpmadd52luq / vpmadd52huq, which read only the low 52 bits of each
// multiplicand, so every limb fed to mul or square must be below 2^52. Two
// types keep track of that, their bounds and each operation's stated once in
// bounds52 (field_bounds.h):
//  - Fe52x8 ("tight"): limbs within TIGHT (limbs 0..3 below 2^52, and a
//    small top limb that lets mul fold its highest column with one
//    multiplier instruction). carry, mul and square produce CARRIED.
//    Accepted everywhere.
//  - Fe52x8Loose: limbs within LOOSE. Produced without carrying by add, sub,
//    sub_wide, neg and the *_lazy products (each states its own bound);
//    accepted by carry and, within the bounds stated there, by add, sub and
//    sub_wide. A Fe52x8 converts implicitly to it. A product that only feeds
//    additions is left lazy and carried once after them.
// Neither type is canonical: to_bytes (per lane) is the one canonical form.
// Costs are counted in 512-bit instructions ("madd" = one vpmadd52*).
//
// Thread-safety: plain values and pure functions, no shared state.
// Constant-time: every function here runs in time independent of the lane
// values except to_bytes (for public results only) and, in the bounds build,
// the checks that compare limbs with their bounds.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/ifma/field_bounds.h"
#include "crypto/ed25519/backend/ifma/lanes.h"
#include "crypto/ed25519/backend/arith/field.h"

#define TORVEL_IFMA_INLINE inline __attribute__((always_inline))

namespace torvel::ed25519::backend::ifma {

// The portable radix-2^51 element: the form in which keys' points and
// constants arrive, converted by splat and from_field_elements.
using arith::FieldElement;

struct Fe52x8 {
  __m512i v[5];
};

struct Fe52x8Loose {
  __m512i v[5];

  Fe52x8Loose() = default;
  // A tight element is also a loose one.
  Fe52x8Loose(const Fe52x8& t) : v{t.v[0], t.v[1], t.v[2], t.v[3], t.v[4]} {}
};

namespace field52_detail {

// Lane-wise shifts written with vector extensions: GCC 12's
// _mm512_s{l,r}li_epi64 trip -Wuninitialized on their undefined merge operand.
using U64x8 = std::uint64_t __attribute__((vector_size(64)));

TORVEL_IFMA_INLINE __m512i shl(__m512i x, int n) {
  return reinterpret_cast<__m512i>(reinterpret_cast<U64x8>(x) << n);
}

TORVEL_IFMA_INLINE __m512i shr(__m512i x, int n) {
  return reinterpret_cast<__m512i>(reinterpret_cast<U64x8>(x) >> n);
}

TORVEL_IFMA_INLINE __m512i splat(std::uint64_t x) {
  return _mm512_set1_epi64(static_cast<long long>(x));
}

TORVEL_IFMA_INLINE __m512i lo(__m512i acc, __m512i a, __m512i b) {
  return _mm512_madd52lo_epu64(acc, a, b);
}

TORVEL_IFMA_INLINE __m512i hi(__m512i acc, __m512i a, __m512i b) {
  return _mm512_madd52hi_epu64(acc, a, b);
}

}  // namespace field52_detail


// The bounds build's checks (limb_bounds.h) of limb vectors, all eight lanes:
// an array of them, an element, and the order of two elements' limbs.
template <int N>
inline void check_limb_bounds(const char* operation, const char* operand, const __m512i (&limbs)[N],
                              const arith::LimbBounds<N>& bounds) {
  alignas(64) std::uint64_t stored[N][LANES];
  for (int i = 0; i < N; ++i) _mm512_store_si512(stored[i], limbs[i]);
  arith::check_limbs({"ifma", operation, operand}, &stored[0][0], N, LANES, bounds.below, bounds.at_least);
}

inline void check_limb_bounds(const char* operation, const char* operand, const Fe52x8Loose& a,
                              const arith::LimbBounds<5>& bounds) {
  check_limb_bounds(operation, operand, a.v, bounds);
}

inline void check_limbs_not_above(const char* operation, const char* lower_name, const Fe52x8Loose& lower,
                                  const char* upper_name, const Fe52x8Loose& upper) {
  alignas(64) std::uint64_t stored_lower[5][LANES], stored_upper[5][LANES];
  for (int i = 0; i < 5; ++i) {
    _mm512_store_si512(stored_lower[i], lower.v[i]);
    _mm512_store_si512(stored_upper[i], upper.v[i]);
  }
  arith::check_limbs_not_above({"ifma", operation, lower_name}, upper_name, &stored_lower[0][0],
                               &stored_upper[0][0], 5, LANES);
}

// The same constant c in all eight lanes. In: a tight portable element.
// Out: tight, within REPACKED. Cost: scalar repacking, five broadcasts.
Fe52x8 splat(const FieldElement& c);

TORVEL_IFMA_INLINE Fe52x8 zero() {
  const __m512i z = _mm512_setzero_si512();
  return Fe52x8{{z, z, z, z, z}};
}

TORVEL_IFMA_INLINE Fe52x8 one() {
  const __m512i z = _mm512_setzero_si512();
  return Fe52x8{{_mm512_set1_epi64(1), z, z, z, z}};
}

// a + b without carrying. In: a + b within LOOSE (as two lazy products
// are). Out: loose. Cost: 5 adds.
TORVEL_IFMA_INLINE Fe52x8Loose add(const Fe52x8Loose& a, const Fe52x8Loose& b) {
  TORVEL_CHECK_LIMBS(a, bounds52::LOOSE);
  TORVEL_CHECK_LIMBS(b, bounds52::LOOSE);
  Fe52x8Loose r;
  for (int i = 0; i < 5; ++i) r.v[i] = _mm512_add_epi64(a.v[i], b.v[i]);
  TORVEL_CHECK_LIMBS(r, bounds52::LOOSE);
  TORVEL_CHECK_LIMBS_NOT_ABOVE(a, r);  // no limb wrapped
  return r;
}

// a - b computed as a + 64p - b, which never underflows. In: a within
// SUB_MINUEND, b tight. Out: loose, within DIFFERENCE. Cost: 10 adds/subs.
TORVEL_IFMA_INLINE Fe52x8Loose sub(const Fe52x8Loose& a, const Fe52x8& b) {
  TORVEL_CHECK_LIMBS(a, bounds52::SUB_MINUEND);
  TORVEL_CHECK_LIMBS(b, bounds52::TIGHT);
  Fe52x8Loose r;
  for (int i = 0; i < 5; ++i) {
    r.v[i] = _mm512_sub_epi64(
        _mm512_add_epi64(a.v[i], field52_detail::splat(field52_detail::SUB_BIAS[i])), b.v[i]);
  }
  TORVEL_CHECK_LIMBS(r, bounds52::DIFFERENCE);
  return r;
}

// a - b computed as a + 2048p - b, for a lazy product b. In: a and b
// within WIDE_OPERAND. Out: loose, within WIDE_DIFFERENCE. Cost: 10
// adds/subs.
TORVEL_IFMA_INLINE Fe52x8Loose sub_wide(const Fe52x8Loose& a, const Fe52x8Loose& b) {
  TORVEL_CHECK_LIMBS(a, bounds52::WIDE_OPERAND);
  TORVEL_CHECK_LIMBS(b, bounds52::WIDE_OPERAND);
  Fe52x8Loose r;
  for (int i = 0; i < 5; ++i) {
    r.v[i] = _mm512_sub_epi64(
        _mm512_add_epi64(a.v[i], field52_detail::splat(field52_detail::SUB_WIDE_BIAS[i])), b.v[i]);
  }
  TORVEL_CHECK_LIMBS(r, bounds52::WIDE_DIFFERENCE);
  return r;
}

// -a computed as 64p - a. In: tight. Out: loose, within NEGATION. Cost: 5
// subs.
TORVEL_IFMA_INLINE Fe52x8Loose neg(const Fe52x8& a) {
  const Fe52x8Loose r = sub(zero(), a);
  TORVEL_CHECK_LIMBS(r, bounds52::NEGATION);
  return r;
}

// Propagates carries so every limb fits again: first the bits of limb 4 at
// and above 2^255 fold back times 19 into limb 0, then one pass carries limb
// 0 -> 1 -> 2 -> 3 -> 4. In: loose. Out: tight, within CARRIED. Cost: 1
// madd, 5 shifts, 5 ands, 4 adds; latency ten dependent steps (all but the
// ands form one chain).
TORVEL_IFMA_INLINE Fe52x8 carry(const Fe52x8Loose& a) {
  using field52_detail::shr;
  using field52_detail::splat;
  TORVEL_CHECK_LIMBS(a, bounds52::LOOSE);
  const __m512i m52 = splat(LIMB52_MASK);
  __m512i v0 = a.v[0], v1 = a.v[1], v2 = a.v[2], v3 = a.v[3], v4 = a.v[4];
  const __m512i top = shr(v4, 47);  // < 2^17, so 19 * top needs no high half
  v4 = _mm512_and_si512(v4, splat(LIMB4_MASK));
  v0 = _mm512_madd52lo_epu64(v0, top, splat(19));
  v1 = _mm512_add_epi64(v1, shr(v0, 52));
  v0 = _mm512_and_si512(v0, m52);
  v2 = _mm512_add_epi64(v2, shr(v1, 52));
  v1 = _mm512_and_si512(v1, m52);
  v3 = _mm512_add_epi64(v3, shr(v2, 52));
  v2 = _mm512_and_si512(v2, m52);
  v4 = _mm512_add_epi64(v4, shr(v3, 52));
  v3 = _mm512_and_si512(v3, m52);
  const Fe52x8 r{{v0, v1, v2, v3, v4}};
  TORVEL_CHECK_LIMBS(r, bounds52::CARRIED);
  return r;
}

namespace field52_detail {

// Columns 5..9 of ten product columns, for checking against HIGH_COLUMNS.
TORVEL_IFMA_INLINE Fe52x8Loose high_columns(const __m512i (&z)[10]) {
  Fe52x8Loose r;
  for (int k = 0; k < 5; ++k) r.v[k] = z[k + 5];
  return r;
}

// Reduces the ten product columns z[k] (weight 2^(52k)) of a product of two
// tight values, times 2 when `twice`. Column bounds on entry: PRODUCT_COLUMNS
// (plus any bias columns 0..4 start from). Each high column folds down times
// FOLD_FACTOR = 2^260 mod p into column k - 5, all in parallel (no carry
// chain), in one of two ways:
//  - in halves: the low 52 bits of z[k] (all the multiplier reads) as low
//    half of their product with FOLD_FACTOR into column k - 5 and high half
//    into k - 4, the bits above them (below 8) times FOLD_FACTOR into column
//    k - 4 as well: 3 madds and 1 shift, the sum in column k - 5 then below
//    its entry bound plus 2^52;
//  - whole: FOLD_FACTOR z[k] by one vpmullq and one add, for the top
//    WHOLE_COLUMNS of columns 8, 7, 6. The sum in column k - 5 then grows by
//    about FOLD_FACTOR times z[k]'s bound (up to 3088 times 2^52 for column
//    6), which is why the callers choose how many fold whole: those whose
//    results are added to others fold fewer.
// Column 9 folds whole by one madd (FOLD_FACTOR z[9] < 2^52). Out: loose,
// within reduced_columns(WHOLE_COLUMNS) (doubled: twice that) above any
// bias, not carried. Cost: 13 - 3 WHOLE_COLUMNS madds, 4 - WHOLE_COLUMNS
// shifts, WHOLE_COLUMNS vpmullq and adds (+5 adds when twice).
template <int WHOLE_COLUMNS>
TORVEL_IFMA_INLINE Fe52x8Loose reduce_columns(__m512i (&z)[10], bool twice) {
  static_assert(WHOLE_COLUMNS >= 0 && WHOLE_COLUMNS <= 3);
  constexpr int HALVES = 4 - WHOLE_COLUMNS;  // columns 5 .. 4 + HALVES
  TORVEL_CHECK_LIMBS(high_columns(z), bounds52::HIGH_COLUMNS);
  const __m512i fold = splat(FOLD_FACTOR);
  // vpmullq's factor, hidden from the compiler, which otherwise turns a
  // product with this constant into shifts and adds.
  __m512i fold_for_mullo = fold;
  __asm__("" : "+v"(fold_for_mullo));
  __m512i above[4];
#pragma GCC unroll 4
  for (int k = 0; k < HALVES; ++k) above[k] = shr(z[k + 5], 52);
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    if (k < HALVES) {
      z[k] = lo(z[k], z[k + 5], fold);
      z[k + 1] = hi(z[k + 1], z[k + 5], fold);
      z[k + 1] = lo(z[k + 1], above[k], fold);
    } else {
      z[k] = _mm512_add_epi64(z[k], _mm512_mullo_epi64(z[k + 5], fold_for_mullo));
    }
  }
  z[4] = lo(z[4], z[9], fold);
  if (twice) {
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) z[k] = _mm512_add_epi64(z[k], z[k]);
  }
  Fe52x8Loose r;
  for (int k = 0; k < 5; ++k) r.v[k] = z[k];
  return r;
}

// Adds the ten columns of a * b to z: lo(a[i] b[j]) at i + j, hi at
// i + j + 1, each column in one accumulator (its chain is at most 9 madds
// deep; independent columns overlap). In: limbs < 2^52 (only
// their low 52 bits are read). Each column grows by less than 10 * 2^52.
// Cost: 50 madds. Shared with the 8-lane scalars mod L (scalar.cc).
TORVEL_IFMA_INLINE void add_product_columns(const __m512i (&a)[5], const __m512i (&b)[5],
                                            __m512i (&z)[10]) {
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) {
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
      z[i + j] = lo(z[i + j], a[i], b[j]);
      z[i + j + 1] = hi(z[i + j + 1], a[i], b[j]);
    }
  }
}

// The ten columns of a * b. Cost: 50 madds.
TORVEL_IFMA_INLINE void product_columns(const Fe52x8& a, const Fe52x8& b, __m512i (&z)[10]) {
#pragma GCC unroll 10
  for (int k = 0; k < 10; ++k) z[k] = _mm512_setzero_si512();
  add_product_columns(a.v, b.v, z);
}

// The ten columns of a^2 plus `bias` (limbs even, 2^53 <= bias limb <
// 2^63) in columns 0..4: the ten cross products a[i] a[j] (i < j) once, on
// top of bias / 2 in columns 1..4, the columns doubled by a shift (which
// restores the bias), then the five squares; column 0 starts at bias[0],
// as it holds no cross product. Column bounds as for a product, plus the
// bias. 30 madds, 8 shifts.
TORVEL_IFMA_INLINE void square_columns(const Fe52x8& a, const std::uint64_t (&bias)[5],
                                       __m512i (&z)[10]) {
  z[0] = splat(bias[0]);
#pragma GCC unroll 4
  for (int k = 1; k < 5; ++k) z[k] = splat(bias[k] / 2);
#pragma GCC unroll 5
  for (int k = 5; k < 10; ++k) z[k] = _mm512_setzero_si512();
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) {
#pragma GCC unroll 5
    for (int j = i + 1; j < 5; ++j) {
      z[i + j] = lo(z[i + j], a.v[i], a.v[j]);
      z[i + j + 1] = hi(z[i + j + 1], a.v[i], a.v[j]);
    }
  }
#pragma GCC unroll 8
  for (int k = 1; k < 9; ++k) z[k] = shl(z[k], 1);
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) {
    z[2 * i] = lo(z[2 * i], a.v[i], a.v[i]);
    z[2 * i + 1] = hi(z[2 * i + 1], a.v[i], a.v[i]);
  }
}

inline constexpr std::uint64_t NO_BIAS[5] = {0, 0, 0, 0, 0};

// a * b, its top WHOLE_COLUMNS product columns folded whole (reduce_columns),
// not carried. In: tight.
template <int WHOLE_COLUMNS>
TORVEL_IFMA_INLINE Fe52x8Loose reduced_product(const Fe52x8& a, const Fe52x8& b) {
  TORVEL_CHECK_LIMBS(a, bounds52::TIGHT);
  TORVEL_CHECK_LIMBS(b, bounds52::TIGHT);
  __m512i z[10];
  product_columns(a, b, z);
  return reduce_columns<WHOLE_COLUMNS>(z, false);
}

// a^2 on top of `bias` (square_columns), times 2 when `twice`, its top
// WHOLE_COLUMNS product columns folded whole, not carried. In: tight.
template <int WHOLE_COLUMNS>
TORVEL_IFMA_INLINE Fe52x8Loose reduced_square(const Fe52x8& a, const std::uint64_t (&bias)[5], bool twice) {
  TORVEL_CHECK_LIMBS(a, bounds52::TIGHT);
  __m512i z[10];
  square_columns(a, bias, z);
  return reduce_columns<WHOLE_COLUMNS>(z, twice);
}

}  // namespace field52_detail

// a * b, not carried, columns 7 and 8 folded whole: the sum or the
// sub_wide difference of two such products is still carried in one pass.
// In: tight. Out: loose, within LAZY_PRODUCT. Cost: 57 madds, 2 vpmullq, 2
// shifts, 2 adds (63 instructions).
TORVEL_IFMA_INLINE Fe52x8Loose mul_lazy(const Fe52x8& a, const Fe52x8& b) {
  const Fe52x8Loose r = field52_detail::reduced_product<2>(a, b);
  TORVEL_CHECK_LIMBS(r, bounds52::LAZY_PRODUCT);
  return r;
}

// a * b, columns 6, 7 and 8 folded whole, then carried. In: tight. Out:
// tight, within CARRIED. Cost: 76 instructions, 55 of them madds and 3
// vpmullq; independent ones overlap, each then taking little more than half
// its latency (bench_lane_ops).
TORVEL_IFMA_INLINE Fe52x8 mul(const Fe52x8& a, const Fe52x8& b) {
  const Fe52x8Loose r = field52_detail::reduced_product<3>(a, b);
  TORVEL_CHECK_LIMBS(r, bounds52::CARRIED_PRODUCT);
  return carry(r);
}

// a^2, not carried, column 8 alone folded whole: added to a
// square_lazy_biased value it still leaves room below 2^64. In: tight.
// Out: loose, within LAZY_SQUARE. Cost: 40 madds, 1 vpmullq, 11 shifts, 1
// add (53 instructions).
TORVEL_IFMA_INLINE Fe52x8Loose square_lazy(const Fe52x8& a) {
  const Fe52x8Loose r = field52_detail::reduced_square<1>(a, field52_detail::NO_BIAS, false);
  TORVEL_CHECK_LIMBS(r, bounds52::LAZY_SQUARE);
  return r;
}

// a^2 + 2048p, not carried, columns 7 and 8 folded whole: a square from
// which a square_lazy value is then subtracted by sub_biased without adding
// a bias first, or to which one is added. In: tight. Out: loose, within
// BIASED_SQUARE. Cost: 37 madds, 2 vpmullq, 10 shifts, 2 adds (51
// instructions; the bias is the columns' starting value).
TORVEL_IFMA_INLINE Fe52x8Loose square_lazy_biased(const Fe52x8& a) {
  const Fe52x8Loose r = field52_detail::reduced_square<2>(a, field52_detail::SUB_WIDE_BIAS, false);
  TORVEL_CHECK_LIMBS(r, bounds52::BIASED_SQUARE);
  return r;
}

// a^2, columns 6, 7 and 8 folded whole, then carried. In: tight. Out:
// tight, within CARRIED. Cost: 64 instructions, 35 of them madds and 3
// vpmullq; independent ones overlap, each then taking under half its
// latency (bench_lane_ops).
TORVEL_IFMA_INLINE Fe52x8 square(const Fe52x8& a) {
  const Fe52x8Loose r = field52_detail::reduced_square<3>(a, field52_detail::NO_BIAS, false);
  TORVEL_CHECK_LIMBS(r, bounds52::CARRIED_PRODUCT);
  return carry(r);
}

// 2 a^2 + 128p, not carried, columns 7 and 8 folded whole: the doubling
// formula's 2Z^2, ready to have a tight value subtracted by sub_biased. In:
// tight. Out: loose, within BIASED_DOUBLE_SQUARE. Cost: square_lazy_biased
// plus 5 adds.
TORVEL_IFMA_INLINE Fe52x8Loose square_times_two_lazy_biased(const Fe52x8& a) {
  const Fe52x8Loose r = field52_detail::reduced_square<2>(a, field52_detail::SUB_BIAS, true);
  TORVEL_CHECK_LIMBS(r, bounds52::BIASED_DOUBLE_SQUARE);
  return r;
}

// a - b without a bias, for a biased value a whose every limb is at least
// the largest limb b may have (square_lazy_biased and a square_lazy b;
// square_times_two_lazy_biased and a tight b), so no limb underflows. In:
// b's limbs not above a's. Out: loose, limbs not above a's. Cost: 5 subs.
TORVEL_IFMA_INLINE Fe52x8Loose sub_biased(const Fe52x8Loose& a, const Fe52x8Loose& b) {
  TORVEL_CHECK_LIMBS(a, bounds52::LOOSE);
  TORVEL_CHECK_LIMBS_NOT_ABOVE(b, a);
  Fe52x8Loose r;
  for (int i = 0; i < 5; ++i) r.v[i] = _mm512_sub_epi64(a.v[i], b.v[i]);
  return r;
}

// Lane-wise select: lanes with their bit set in `take_b` come from b, the
// others from a. In: any limbs. Out: limbs of the chosen input. Cost: 5
// masked moves.
TORVEL_IFMA_INLINE Fe52x8 select(__mmask8 take_b, const Fe52x8& a, const Fe52x8& b) {
  Fe52x8 r;
  for (int i = 0; i < 5; ++i) r.v[i] = _mm512_mask_blend_epi64(take_b, a.v[i], b.v[i]);
  return r;
}

// out[i] = a[i]^-1 in every lane of every element (0 gives 0), by
// Montgomery's simultaneous inversion: across the elements, then across the
// lanes of their product, around one portable exponentiation. In: tight,
// a.size() == out.size() >= 1 (out may not alias a). Out: tight, within
// CARRIED.
// Constant-time (the product is handed to the portable inversion by a
// branch-free repacking, not by to_bytes), so the elements may derive from
// secrets. Cost: 3 (n - 1) M for n elements, plus 9 M, 15 lane
// permutations, one lane repacking and one portable invert (254 scalar
// squarings, 11
// multiplications): the portable invert alone takes under half the time of
// a chain of 265 vector squarings, which would be latency-bound, and sharing
// it across elements is what makes it cheap.
void invert_batch(std::span<const Fe52x8> a, std::span<Fe52x8> out);

// Eight portable field elements, lane i from lanes[i]. In: tight portable
// elements. Out: tight, within REPACKED. Cost: scalar repacking of 8
// elements, five vector loads.
Fe52x8 from_field_elements(const FieldElement (&lanes)[LANES]);

// Canonical 32-byte little-endian encoding of every lane (value fully
// reduced below p, bit 255 clear). In: within TO_BYTES_INPUT (tight values
// qualify). Cost: five vector stores and scalar reduction of 8 elements.
// Variable-time.
void to_bytes(const Fe52x8& a, std::uint8_t (&out)[LANES][32]);

}  // namespace torvel::ed25519::backend::ifma
