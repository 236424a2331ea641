// Arithmetic in GF(p), p = 2^255 - 19, on four independent elements at once:
// one element per 64-bit lane of an AVX2 vector, for the 4-lane verification
// kernel (and, later, 4-lane signing). Only translation units compiled with
// the AVX2 flag (torvel_avx2_sources) may include this header.
//
// An element is ten limbs in radix 2^25.5, alternately 26 and 25 bits wide:
// value = sum v[i] 2^ceil(25.5 i) (mod p), limb i at 2^0, 2^26, 2^51, 2^77,
// ... , 2^230; vector v[i] holds limb i of all four lanes. Products use
// vpmuludq (_mm256_mul_epu32), which multiplies the low 32 bits of each
// 64-bit lane into a 64-bit product, so every limb fed to mul or square must
// leave room for the small factors (2, 19, 38) folded into it below 2^32,
// and the ten products summed into one column must stay below 2^64. The
// product term f_i g_j lands in column (i + j) mod 10, times 2 when i and j
// are both odd (the half bits of the radix) and times 19 when i + j >= 10
// (2^255 = 19 mod p). Two types keep track of the limb sizes, w_i being the
// limb's width (26 for even i, 25 for odd i); their bounds and each
// operation's are stated once in bounds25 (field_bounds.h):
//  - Fe25x4 ("tight"): limbs within TIGHT. Produced by carry, mul, square,
//    square_times_two, from_field_elements and splat; accepted everywhere.
//  - Fe25x4Loose: limbs within LOOSE. Produced by add, sub and neg of tight
//    values without carrying; accepted by mul, square, square_times_two,
//    carry and to_bytes. A Fe25x4 converts implicitly to it.
// With loose operands a product column stays within PRODUCT_COLUMNS, and 19
// times a loose limb (38 times an odd one) stays below 2^32. mul and square
// read only the low 32 bits of each limb (vpmuludq, and doublings whose low
// half cannot carry), which is what lets table entries be stored as 32-bit
// limbs.
// Neither type is canonical: to_bytes (per lane) is the one canonical form.
// Costs are counted in 256-bit instructions ("muls" = vpmuludq).
//
// Thread-safety: plain values and pure functions, no shared state.
// Constant-time: every function here runs in time independent of the lane
// values except to_bytes (for public results only) and, in the bounds build,
// the checks that compare limbs with their bounds.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <span>

#include "crypto/ed25519/backend/avx2/field_bounds.h"
#include "crypto/ed25519/backend/avx2/lanes.h"
#include "crypto/ed25519/backend/arith/field.h"

#define TORVEL_AVX2_INLINE inline __attribute__((always_inline))

namespace torvel::ed25519::backend::avx2 {

// The portable radix-2^51 element: the form in which keys' points and
// constants arrive, converted by splat and from_field_elements. Its limb i
// splits exactly into limbs 2i (low 26 bits) and 2i + 1 (the rest) here.
using arith::FieldElement;

struct Fe25x4 {
  __m256i v[LIMBS];
};

struct Fe25x4Loose {
  __m256i v[LIMBS];

  Fe25x4Loose() = default;
  // A tight element is also a loose one.
  Fe25x4Loose(const Fe25x4& t)
      : v{t.v[0], t.v[1], t.v[2], t.v[3], t.v[4], t.v[5], t.v[6], t.v[7], t.v[8], t.v[9]} {}
};

namespace field25_detail {

TORVEL_AVX2_INLINE __m256i splat(std::uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }

TORVEL_AVX2_INLINE __m256i add64(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }

TORVEL_AVX2_INLINE __m256i mul32(__m256i a, __m256i b) { return _mm256_mul_epu32(a, b); }

// An empty asm taking the ten product columns as register operands, placed
// after each row of products: the next row's additions cannot move above it,
// so GCC stops forming many rows' products ahead and spilling them (with it
// a doubling is about 1,900 instructions and about 1.3 times as fast;
// without, about 2,400, 1,000 of them spill moves).
TORVEL_AVX2_INLINE void pin_columns(__m256i (&h)[LIMBS]) {
  asm("" : "+x"(h[0]), "+x"(h[1]), "+x"(h[2]), "+x"(h[3]), "+x"(h[4]), "+x"(h[5]), "+x"(h[6]), "+x"(h[7]),
      "+x"(h[8]), "+x"(h[9]));
}

// 19 x for x < 2^60 by shifts and adds (x may exceed 32 bits).
TORVEL_AVX2_INLINE __m256i times19(__m256i x) {
  return add64(add64(x, _mm256_slli_epi64(x, 1)), _mm256_slli_epi64(x, 4));
}

// One carry step: limb `from` keeps its low width(from) bits, the rest
// moves up into `to` (times 19 when wrapping from limb 9 to limb 0).
template <int FROM>
TORVEL_AVX2_INLINE void carry_step(__m256i (&v)[LIMBS]) {
  constexpr int TO = (FROM + 1) % LIMBS;
  const __m256i c = _mm256_srli_epi64(v[FROM], width(FROM));
  v[FROM] = _mm256_and_si256(v[FROM], splat((std::uint64_t{1} << width(FROM)) - 1));
  v[TO] = add64(v[TO], FROM == LIMBS - 1 ? times19(c) : c);
}

// Carries every limb back into its width: two interleaved chains (0 -> 1 ->
// ... -> 5 and 4 -> 5 -> ... -> 9 -> 0 -> 1), twelve steps with a dependency
// depth of seven. In: within bounds25::CARRY_INPUT. Out: tight, within
// bounds25::CARRIED.
TORVEL_AVX2_INLINE void carry_limbs(__m256i (&v)[LIMBS]) {
  carry_step<0>(v);
  carry_step<4>(v);
  carry_step<1>(v);
  carry_step<5>(v);
  carry_step<2>(v);
  carry_step<6>(v);
  carry_step<3>(v);
  carry_step<7>(v);
  carry_step<4>(v);
  carry_step<8>(v);
  carry_step<9>(v);
  carry_step<0>(v);
}

// The ten columns of f * g (see the header comment for the factors 2 and
// 19), formed row by row: each f_i (and 2 f_i for odd i) is multiplied by
// every g_j (19 g_j once i + j wraps) and added into its column, so only
// the ten columns, f_i, 2 f_i and a product need registers while the g
// multiples are read from memory (pin_columns holds the compiler to that);
// column by column, the sixteen YMM registers cannot hold the operands and
// most products spill. In: loose limbs (only
// their low 32 bits are read). Out: columns within bounds25::PRODUCT_COLUMNS.
// Cost: 100 muls for the products, 9 for 19 g_j, 5 adds for 2 f_i, 90 adds.
TORVEL_AVX2_INLINE void mul_columns(const __m256i (&f)[LIMBS], const __m256i (&g)[LIMBS],
                                    __m256i (&h)[LIMBS]) {
  const __m256i nineteen = splat(19);
  __m256i g19[LIMBS];
#pragma GCC unroll 10
  for (int j = 1; j < LIMBS; ++j) g19[j] = mul32(g[j], nineteen);
#pragma GCC unroll 10
  for (int i = 0; i < LIMBS; ++i) {
    const __m256i fi = f[i];
    const __m256i fi2 = odd(i) ? add64(fi, fi) : fi;
#pragma GCC unroll 10
    for (int j = 0; j < LIMBS; ++j) {
      const int k = (i + j) % LIMBS;
      const __m256i term = mul32(odd(i) && odd(j) ? fi2 : fi, i + j >= LIMBS ? g19[j] : g[j]);
      h[k] = i == 0 ? term : add64(h[k], term);
    }
    pin_columns(h);
  }
}

// The ten columns of f^2, row by row as mul_columns: the 55 products f_i f_j
// (i <= j) once, the factors 2 (i != j) and 2 (both odd) on the left operand
// (f_i, 2 f_i or 4 f_i, formed in registers for the row), the factor 19
// (wrapping) on the right one (f_j or 19 f_j, read from memory), so only the
// five multiples 19 f_j that are used leave registers. Each operand stays
// below 2^32 for loose limbs (4 f_i < 2^28.7, 19 f_j < 2^31.95). In: loose.
// Out: the same columns as mul_columns(f, f). Cost: 55 muls for the
// products, 5 for the multiples 19 f_j, about 65 adds.
TORVEL_AVX2_INLINE void square_columns(const __m256i (&f)[LIMBS], __m256i (&h)[LIMBS]) {
  const __m256i nineteen = splat(19);
  __m256i f19[LIMBS];
#pragma GCC unroll 10
  for (int j = LIMBS / 2; j < LIMBS; ++j) f19[j] = mul32(f[j], nineteen);
  bool started[LIMBS] = {};
#pragma GCC unroll 10
  for (int i = 0; i < LIMBS; ++i) {
    const __m256i f1 = f[i];
    const __m256i f2 = add64(f1, f1);
    const __m256i f4 = add64(f2, f2);
#pragma GCC unroll 10
    for (int j = i; j < LIMBS; ++j) {
      const int k = (i + j) % LIMBS;
      const int factor = (i != j ? 2 : 1) * (odd(i) && odd(j) ? 2 : 1);
      const __m256i left = factor == 1 ? f1 : factor == 2 ? f2 : f4;
      const __m256i right = i + j >= LIMBS ? f19[j] : f[j];
      const __m256i term = mul32(left, right);
      h[k] = started[k] ? add64(h[k], term) : term;
      started[k] = true;
    }
    pin_columns(h);
  }
}

}  // namespace field25_detail

// The bounds build's checks (limb_bounds.h) of limb vectors, all four lanes:
// an array of them and an element.
template <int N>
inline void check_limb_bounds(const char* operation, const char* operand, const __m256i (&limbs)[N],
                              const arith::LimbBounds<N>& bounds) {
  alignas(32) std::uint64_t stored[N][LANES];
  for (int i = 0; i < N; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(stored[i]), limbs[i]);
  arith::check_limbs({"avx2", operation, operand}, &stored[0][0], N, LANES, bounds.below, bounds.at_least);
}

inline void check_limb_bounds(const char* operation, const char* operand, const Fe25x4Loose& a,
                              const arith::LimbBounds<LIMBS>& bounds) {
  check_limb_bounds(operation, operand, a.v, bounds);
}

namespace field25_detail {
// The low 32 bits of every limb: all of an operand that mul and square read,
// for checking against LOOSE.
TORVEL_AVX2_INLINE Fe25x4Loose low_halves(const Fe25x4Loose& a) {
  Fe25x4Loose r;
  for (int i = 0; i < LIMBS; ++i) r.v[i] = _mm256_and_si256(a.v[i], splat(0xffffffff));
  return r;
}
}  // namespace field25_detail

// The same constant c in all four lanes. In: a tight portable element. Out:
// tight, within REPACKED. Cost: ten broadcasts.
Fe25x4 splat(const FieldElement& c);

TORVEL_AVX2_INLINE Fe25x4 zero() {
  Fe25x4 r;
  #pragma GCC unroll 10
  for (int i = 0; i < LIMBS; ++i) r.v[i] = _mm256_setzero_si256();
  return r;
}

TORVEL_AVX2_INLINE Fe25x4 one() {
  Fe25x4 r = zero();
  r.v[0] = _mm256_set1_epi64x(1);
  return r;
}

// a + b without carrying. In: tight. Out: loose, within SUM. Cost: 10 adds.
TORVEL_AVX2_INLINE Fe25x4Loose add(const Fe25x4& a, const Fe25x4& b) {
  TORVEL_CHECK_LIMBS(a, bounds25::TIGHT);
  TORVEL_CHECK_LIMBS(b, bounds25::TIGHT);
  Fe25x4Loose r;
  #pragma GCC unroll 10
  for (int i = 0; i < LIMBS; ++i) r.v[i] = _mm256_add_epi64(a.v[i], b.v[i]);
  TORVEL_CHECK_LIMBS(r, bounds25::SUM);
  return r;
}

// a - b computed as a + 2p - b, which never underflows. In: tight. Out:
// loose, within DIFFERENCE. Cost: 20 adds/subs.
TORVEL_AVX2_INLINE Fe25x4Loose sub(const Fe25x4& a, const Fe25x4& b) {
  TORVEL_CHECK_LIMBS(a, bounds25::TIGHT);
  TORVEL_CHECK_LIMBS(b, bounds25::TIGHT);
  Fe25x4Loose r;
#pragma GCC unroll 10
  for (int i = 0; i < LIMBS; ++i) {
    r.v[i] = _mm256_sub_epi64(_mm256_add_epi64(a.v[i], field25_detail::splat(field25_detail::two_p(i))),
                              b.v[i]);
  }
  TORVEL_CHECK_LIMBS(r, bounds25::DIFFERENCE);
  return r;
}

// -a computed as 2p - a. In: tight. Out: loose, within NEGATION. Cost: 10
// subs.
TORVEL_AVX2_INLINE Fe25x4Loose neg(const Fe25x4& a) {
  TORVEL_CHECK_LIMBS(a, bounds25::TIGHT);
  Fe25x4Loose r;
#pragma GCC unroll 10
  for (int i = 0; i < LIMBS; ++i) {
    r.v[i] = _mm256_sub_epi64(field25_detail::splat(field25_detail::two_p(i)), a.v[i]);
  }
  TORVEL_CHECK_LIMBS(r, bounds25::NEGATION);
  return r;
}

// Propagates carries so every limb fits its width again (field25_detail::
// carry_limbs). In: within CARRY_INPUT (a loose value, or any product
// column). Out: tight, within CARRIED. Cost: 12 shifts, 12 ands, 12 adds (+3
// for the 19); dependency depth seven steps.
TORVEL_AVX2_INLINE Fe25x4 carry(const Fe25x4Loose& a) {
  TORVEL_CHECK_LIMBS(a, bounds25::CARRY_INPUT);
  Fe25x4 r;
  #pragma GCC unroll 10
  for (int i = 0; i < LIMBS; ++i) r.v[i] = a.v[i];
  field25_detail::carry_limbs(r.v);
  TORVEL_CHECK_LIMBS(r, bounds25::CARRIED);
  return r;
}

// a * b. In: loose (low 32 bits of each limb read). Out: tight, within
// CARRIED. Cost: 109
// muls, 109 adds, a carry, and the loads and stores of the operands: about
// 320 instructions compiled on its own (GCC 12); independent calls gain
// nothing from overlapping, bound by the vector units' throughput
// (bench_lane_ops).
TORVEL_AVX2_INLINE Fe25x4 mul(const Fe25x4Loose& a, const Fe25x4Loose& b) {
  TORVEL_CHECK_LIMBS(field25_detail::low_halves(a), bounds25::LOOSE);
  TORVEL_CHECK_LIMBS(field25_detail::low_halves(b), bounds25::LOOSE);
  Fe25x4 r;
  field25_detail::mul_columns(a.v, b.v, r.v);
  TORVEL_CHECK_LIMBS(r.v, bounds25::PRODUCT_COLUMNS);
  field25_detail::carry_limbs(r.v);
  TORVEL_CHECK_LIMBS(r, bounds25::CARRIED);
  return r;
}

// a^2. In: loose. Out: tight, within CARRIED. Cost: 60 muls, about 70 adds,
// a carry and the loads and stores: about 215 instructions compiled on its
// own.
TORVEL_AVX2_INLINE Fe25x4 square(const Fe25x4Loose& a) {
  TORVEL_CHECK_LIMBS(field25_detail::low_halves(a), bounds25::LOOSE);
  Fe25x4 r;
  field25_detail::square_columns(a.v, r.v);
  TORVEL_CHECK_LIMBS(r.v, bounds25::PRODUCT_COLUMNS);
  field25_detail::carry_limbs(r.v);
  TORVEL_CHECK_LIMBS(r, bounds25::CARRIED);
  return r;
}

// 2 a^2, the doubling formula's 2Z^2: the columns doubled before the carry
// (within DOUBLED_COLUMNS for loose a). In: loose. Out: tight, within
// CARRIED. Cost: square plus 10 adds.
TORVEL_AVX2_INLINE Fe25x4 square_times_two(const Fe25x4Loose& a) {
  TORVEL_CHECK_LIMBS(field25_detail::low_halves(a), bounds25::LOOSE);
  Fe25x4 r;
  field25_detail::square_columns(a.v, r.v);
  #pragma GCC unroll 10
  for (int i = 0; i < LIMBS; ++i) r.v[i] = _mm256_add_epi64(r.v[i], r.v[i]);
  TORVEL_CHECK_LIMBS(r.v, bounds25::DOUBLED_COLUMNS);
  field25_detail::carry_limbs(r.v);
  TORVEL_CHECK_LIMBS(r, bounds25::CARRIED);
  return r;
}

// All ones in the lanes whose bit is set in `bits` (bit l for lane l), zero
// in the others: the mask form select takes. Cost: 3 instructions.
TORVEL_AVX2_INLINE __m256i lane_mask(unsigned bits) {
  const __m256i lane_bits = _mm256_setr_epi64x(1, 2, 4, 8);
  return _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(bits), lane_bits), lane_bits);
}

// Lane-wise select: lanes whose 64 bits of `take_b` are all ones come from
// b, lanes where they are zero from a (no other mask values). In: any
// limbs. Out: limbs of the chosen input. Cost: 10 blends.
template <class Fe>
TORVEL_AVX2_INLINE Fe select(__m256i take_b, const Fe& a, const Fe& b) {
  Fe r;
  #pragma GCC unroll 10
  for (int i = 0; i < LIMBS; ++i) r.v[i] = _mm256_blendv_epi8(a.v[i], b.v[i], take_b);
  return r;
}

// out[i] = a[i]^-1 in every lane of every element (0 gives 0), by
// Montgomery's simultaneous inversion: across the elements with vector
// multiplications, then across the four lanes of their product around one
// portable exponentiation. In: tight, a.size() == out.size() >= 1 (out may
// not alias a). Out: tight. Constant-time: lanes are moved to and from the
// portable form by branch-free repacking, the lanes that are 0 mod p are
// found with the portable constant-time is_zero and replaced by 1 with
// masks, so the elements may derive from secrets. Cost: 3 (n - 1) vector M,
// 8 n portable lane extractions and zero tests, 9 portable M and one
// portable invert (254 squarings, 11 multiplications), shared by
// the n elements.
void invert_batch(std::span<const Fe25x4> a, std::span<Fe25x4> out);

// a^((p-5)/8) = a^(2^252 - 3) in every lane, the core of a square root
// (the same chain as the portable pow22523). In: tight. Out: tight, within
// CARRIED. Cost: 251 squarings and 11 multiplications.
Fe25x4 pow22523(const Fe25x4& a);

// Four portable field elements, lane i from lanes[i]. In: tight portable
// elements. Out: tight, within REPACKED. Cost: scalar splitting of 4
// elements, ten vector loads.
Fe25x4 from_field_elements(const FieldElement (&lanes)[LANES]);

// Canonical 32-byte little-endian encoding of every lane (value fully
// reduced below p, bit 255 clear). In: within TO_BYTES_INPUT (loose values
// qualify).
// Cost: ten vector stores and a portable carry and to_bytes per lane.
// Variable-time.
void to_bytes(const Fe25x4Loose& a, std::uint8_t (&out)[LANES][32]);

}  // namespace torvel::ed25519::backend::avx2
