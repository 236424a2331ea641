#include "crypto/ed25519/backend/avx2/scalar_mult.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "crypto/ed25519/backend/lanes/lane_batches.h"

namespace torvel::ed25519::backend::avx2 {
namespace {

// Defines BASE_NIELS25_DIGIT_BITS (w) and BASE_NIELS25[2^(w-1) + 1][32]:
// entry j = j * B in niels form, 32-bit limbs in radix 2^25.5 and two zero
// pads.
#include "crypto/ed25519/backend/avx2/base_table25.inc"

// Signed radix-2^5 digits of k (over a per-call table of 0..16 times -A)
// and radix-2^w digits of s (over the generated table of 0..2^(w-1) times
// B), each digit added where the shared doubling chain reaches its weight.
constexpr int A_BITS = 5;
constexpr int A_DIGITS = (253 + A_BITS - 1) / A_BITS;
constexpr int A_TABLE_SIZE = (1 << (A_BITS - 1)) + 1;
constexpr int B_BITS = BASE_NIELS25_DIGIT_BITS;
constexpr int B_DIGITS = (253 + B_BITS - 1) / B_BITS;
constexpr int TOP_BIT = std::max(A_BITS * (A_DIGITS - 1), B_BITS * (B_DIGITS - 1));
static_assert(sizeof(BASE_NIELS25) / sizeof(BASE_NIELS25[0]) == (1u << (B_BITS - 1)) + 1);
static_assert(sizeof(BASE_NIELS25[0]) == NIELS_ROW_WORDS * sizeof(std::uint32_t));

// Per lane l with its bit set in lane_mask (the others read as 0), the N
// digits e[i] in [-2^(W-1), 2^(W-1)) with scalars[l] = sum e[i] 2^(W i),
// stored as magnitude[i][l] = |e[i]| and the lane mask negative[i][l] (all
// ones when e[i] < 0). In: scalars below 2^BITS; the top digit's bits then
// number fewer than W - 1, so it takes the last carry without leaving the
// range. Constant-time in the scalars (shifts, masks and adds only; the
// lane mask is public). Scalar code: about 12 instructions per digit.
template <int W, int N, int BITS>
void signed_digits_x4(const std::uint8_t* const (&scalars)[LANES], std::uint8_t lane_mask,
                      std::int64_t (&magnitude)[N][LANES], std::int64_t (&negative)[N][LANES]) {
  static_assert(W * N >= BITS && BITS - W * (N - 1) < W - 1 && W <= 16 && BITS <= 256);
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    std::uint64_t words[5] = {};  // a zero word past the end for digits that straddle it
    if (((lane_mask >> lane) & 1) != 0) std::memcpy(words, scalars[lane], 32);
    std::int64_t carry = 0;
    for (int i = 0; i < N; ++i) {
      const int bit = W * i;
      const int word = bit / 64;
      const int shift = bit % 64;
      std::uint64_t raw = words[word] >> shift;
      if (shift + W > 64) raw |= words[word + 1] << (64 - shift);
      const std::int64_t d = static_cast<std::int64_t>(raw & ((std::uint64_t{1} << W) - 1)) + carry;
      carry = (d + (std::int64_t{1} << (W - 1))) >> W;  // 1 where d >= 2^(W-1)
      const std::int64_t e = d - (carry << W);
      const std::int64_t sign = e >> 63;  // all ones where e < 0
      magnitude[i][lane] = (e ^ sign) - sign;
      negative[i][lane] = sign;
    }
    OPENSSL_cleanse(words, sizeof(words));
  }
}

// The four lanes' 64-bit values as one vector.
TORVEL_AVX2_INLINE __m256i lane_vector(const std::int64_t (&lanes)[LANES]) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
}

// The steps of the main loop, each kept out of line: a whole step inlined
// into the loop leaves the register allocator one region of several thousand
// instructions over sixteen registers, and it spills far more.

// sum = 2 sum.
[[gnu::noinline]] void double_in_place(Completed25x4& sum) { sum = double_point(to_projective(sum)); }

// sum in sum form, the first operand of an addition.
[[gnu::noinline]] void sum_form_of(const Completed25x4& sum, SumForm25x4& out) { out = to_sum_form(sum); }

// sum += the cached entries of the lanes (negated where `negative`).
[[gnu::noinline]] void add_in_place(Completed25x4& sum, const CachedLane* const (&entries)[LANES],
                                    __m256i negative) {
  SumForm25x4 p;
  sum_form_of(sum, p);
  sum = add(p, load_lanes(entries), negative);
}

// sum += the niels rows of the lanes (negated where `negative`).
[[gnu::noinline]] void add_in_place(Completed25x4& sum,
                                    const std::uint32_t (*const (&rows)[LANES])[NIELS_ROW_WORDS],
                                    __m256i negative) {
  SumForm25x4 p;
  sum_form_of(sum, p);
  sum = add(p, load_lanes(rows), negative);
}

// [s]B - [k]A in every lane of one group, as a projective point.
Projective25x4 double_scalar_mul(const VerificationGroup& group) {
  const std::uint8_t lane_mask = group.lane_mask;
  // Per-lane inputs; an ignored lane uses the identity point and zero scalars.
  FieldElement xs[LANES], ys[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    const bool active = ((lane_mask >> lane) & 1) != 0;
    xs[lane] = active ? group.key_points[lane]->x : arith::field_constants::ZERO;
    ys[lane] = active ? group.key_points[lane]->y : arith::field_constants::ONE;
  }
  std::int64_t magnitude_a[A_DIGITS][LANES];
  std::int64_t magnitude_b[B_DIGITS][LANES];
  std::int64_t negative_a[A_DIGITS][LANES];
  std::int64_t negative_b[B_DIGITS][LANES];
  signed_digits_x4<A_BITS, A_DIGITS, 253>(group.k, lane_mask, magnitude_a, negative_a);
  signed_digits_x4<B_BITS, B_DIGITS, 253>(group.s, lane_mask, magnitude_b, negative_b);

  // 0..16 times -A in cached form, stored lane by lane (table_a[l][j] is
  // lane l of j times -A) for loading by lane; entry 0 is the identity
  // (1, 1, 2, 0).
  const Fe25x4 d2 = splat(arith::field_constants::D2);
  Extended25x4 minus_a;
  minus_a.X = from_field_elements(xs);
  minus_a.Y = from_field_elements(ys);
  minus_a.Z = one();
  minus_a.T = mul(minus_a.X, minus_a.Y);
  minus_a = negate(minus_a);
  CachedLane table_a[LANES][A_TABLE_SIZE];
  const auto store_entry = [&table_a](int j, const Cached25x4& entry) {
    CachedLane* lanes[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) lanes[lane] = &table_a[lane][j];
    store_lanes(entry, lanes);
  };
  // Even multiples double half their index and odd ones add -A to the even
  // one below, so the dependency chain is 6 operations deep rather than 15.
  // Each multiple is kept extended (a doubling reads X, Y, Z) and in sum
  // form (the table entry and the next odd addition start from it).
  Extended25x4 multiples[A_TABLE_SIZE];
  SumForm25x4 sum_forms[A_TABLE_SIZE];
  store_entry(0, Cached25x4{one(), one(), add(one(), one()), zero()});
  multiples[1] = minus_a;
  sum_forms[1] = to_sum_form(minus_a);
  const Cached25x4 minus_a_cached = to_cached(sum_forms[1], d2);
  store_entry(1, minus_a_cached);
  const __m256i no_negation = _mm256_setzero_si256();
  for (int j = 2; j < A_TABLE_SIZE; ++j) {
    if (j % 2 == 0) {
      const Extended25x4& half = multiples[j / 2];
      multiples[j] = to_extended(double_point(Projective25x4{half.X, half.Y, half.Z}));
    } else {
      multiples[j] = to_extended(add(sum_forms[j - 1], minus_a_cached, no_negation));
    }
    sum_forms[j] = to_sum_form(multiples[j]);
    store_entry(j, to_cached(sum_forms[j], d2));
  }

  // From the top bit down: double (once something was added), then add the
  // digits of weight 2^bit. A doubling takes its input in projective form,
  // an addition in sum form; the conversion from the previous completed
  // result is chosen accordingly.
  // The sum starts as the identity in completed form ((0 : 1), (1 : 1)),
  // which the first addition's conversions turn into the identity sum form.
  Completed25x4 sum{zero(), one(), one(), one()};
  for (int bit = TOP_BIT; bit >= 0; --bit) {
    if (bit != TOP_BIT) double_in_place(sum);
    if (bit % A_BITS == 0 && bit / A_BITS < A_DIGITS) {
      const int i = bit / A_BITS;
      const CachedLane* entries[LANES];
      for (std::size_t lane = 0; lane < LANES; ++lane) entries[lane] = &table_a[lane][magnitude_a[i][lane]];
      add_in_place(sum, entries, lane_vector(negative_a[i]));
    }
    if (bit % B_BITS == 0 && bit / B_BITS < B_DIGITS) {
      const int j = bit / B_BITS;
      const std::uint32_t(*rows[LANES])[NIELS_ROW_WORDS];
      for (std::size_t lane = 0; lane < LANES; ++lane) rows[lane] = &BASE_NIELS25[magnitude_b[j][lane]];
      add_in_place(sum, rows, lane_vector(negative_b[j]));
    }
  }

  return to_projective(sum);
}

// The kernel for the shared encoding and comparison.
struct Kernel {
  static constexpr std::size_t LANES = avx2::LANES;
  static constexpr std::size_t MAX_GROUPS_PER_CALL = avx2::MAX_GROUPS_PER_CALL;
  using Group = VerificationGroup;
  using Point = Projective25x4;
  using Fe = Fe25x4;
  static Point double_scalar_mul(const Group& group) { return avx2::double_scalar_mul(group); }
  static void invert_batch(std::span<const Fe> a, std::span<Fe> out) { avx2::invert_batch(a, out); }
  static Fe mul(const Fe& a, const Fe& b) { return avx2::mul(a, b); }
  static void to_bytes(const Fe& a, std::uint8_t (&out)[LANES][32]) { avx2::to_bytes(a, out); }
};

}  // namespace

void check_verification_equations_x4(std::span<const VerificationGroup> groups,
                                     std::span<std::uint8_t> verdicts) {
  compare_encodings<Kernel>(groups, verdicts);
}

namespace {

// Defines BASE_COMB25_DIGIT_BITS (6), BASE_COMB25_ROWS (43) and
// BASE_COMB25[row][q][j]: qword q (limbs 2q and 2q + 1, low half first) of
// (j + 1) * 64^row * B in niels form (y+x, y-x, 2dxy in 32-bit limbs of
// radix 2^25.5), the 32 entries' qword q side by side.
#include "crypto/ed25519/backend/avx2/base_comb25.inc"

constexpr int COMB_BITS = BASE_COMB25_DIGIT_BITS;
constexpr int COMB_ROWS = BASE_COMB25_ROWS;
constexpr int COMB_ENTRIES = 1 << (COMB_BITS - 1);
// 64-bit words of a comb entry that hold limbs (y+x, y-x, 2dxy).
constexpr int ENTRY_QWORDS = 3 * LIMBS / 2;
// Vectors of four entries' qword q in a row.
constexpr int ENTRY_VECTORS = COMB_ENTRIES / 4;
static_assert(sizeof(BASE_COMB25) == sizeof(std::uint64_t) * COMB_ROWS * ENTRY_QWORDS * COMB_ENTRIES);
static_assert(ENTRY_VECTORS == 8, "select_comb picks among eight vectors by three index bits");

// Lane l gets (magnitude[l]) * 64^row * B from the comb, the identity
// (1, 1, 0) where magnitude[l] == 0. In: magnitudes in [0, 32]. The whole
// row is loaded, qword position by qword position as eight vectors of four
// entries each; each lane's entry is picked in registers: a vpermd by the
// low two bits of its index (magnitude - 1), then a tree of blends by the
// next three bits. Addresses depend on `row` alone, and the index is only
// ever data in vector registers. Cost: 120 loads, 120 vpermd, 105 blends,
// 15 ands and 2 ors, plus about 15 instructions for the masks.
TORVEL_AVX2_INLINE Niels25x4 select_comb(int row, __m256i magnitude) {
  const __m256i index = _mm256_sub_epi64(magnitude, _mm256_set1_epi64x(1));
  // Dwords 2l and 2l + 1 of the permutation: the two halves of qword
  // (index & 3) of a vector.
  const __m256i qword = _mm256_and_si256(index, _mm256_set1_epi64x(3));
  const __m256i low_dword = _mm256_add_epi64(qword, qword);
  const __m256i permutation =
      _mm256_or_si256(low_dword, _mm256_slli_epi64(_mm256_add_epi64(low_dword, _mm256_set1_epi64x(1)), 32));
  const auto bit_mask = [&index](int bit) {
    const __m256i b = _mm256_set1_epi64x(std::int64_t{1} << bit);
    return _mm256_cmpeq_epi64(_mm256_and_si256(index, b), b);
  };
  const __m256i take4 = bit_mask(2), take8 = bit_mask(3), take16 = bit_mask(4);
  const __m256i nonzero = _mm256_xor_si256(_mm256_cmpeq_epi64(magnitude, _mm256_setzero_si256()),
                                           _mm256_set1_epi64x(-1));
  // The identity's qwords 0 (limb 0 of y+x) and 5 (limb 0 of y-x) are 1.
  const __m256i identity_one = _mm256_andnot_si256(nonzero, _mm256_set1_epi64x(1));
  const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
  Niels25x4 t;
  Fe25x4Loose* coordinates[3] = {&t.y_plus_x, &t.y_minus_x, &t.xy2d};
#pragma GCC unroll 15
  for (int q = 0; q < ENTRY_QWORDS; ++q) {
    const auto* vectors = reinterpret_cast<const __m256i*>(BASE_COMB25[row][q]);
    __m256i picked[ENTRY_VECTORS];
#pragma GCC unroll 8
    for (int v = 0; v < ENTRY_VECTORS; ++v) {
      picked[v] = _mm256_permutevar8x32_epi32(_mm256_load_si256(vectors + v), permutation);
    }
    const __m256i p0 = _mm256_blendv_epi8(picked[0], picked[1], take4);
    const __m256i p1 = _mm256_blendv_epi8(picked[2], picked[3], take4);
    const __m256i p2 = _mm256_blendv_epi8(picked[4], picked[5], take4);
    const __m256i p3 = _mm256_blendv_epi8(picked[6], picked[7], take4);
    const __m256i p01 = _mm256_blendv_epi8(p0, p1, take8);
    const __m256i p23 = _mm256_blendv_epi8(p2, p3, take8);
    __m256i word = _mm256_and_si256(_mm256_blendv_epi8(p01, p23, take16), nonzero);
    if (q == 0 || q == LIMBS / 2) word = _mm256_or_si256(word, identity_one);
    coordinates[2 * q / LIMBS]->v[2 * q % LIMBS] = _mm256_and_si256(word, low32);
    coordinates[(2 * q + 1) / LIMBS]->v[(2 * q + 1) % LIMBS] = _mm256_srli_epi64(word, 32);
  }
  return t;
}

// sum += the comb entries of one row for the lanes' signed digits
// (magnitude, negated where `negative`). Out of line for the reason the
// verification steps are. Cost: a mixed addition (3M), the sum form (4M)
// and the row selection.
[[gnu::noinline]] void add_digit(Completed25x4& sum, int row, const std::int64_t (&magnitude)[LANES],
                                 const std::int64_t (&negative)[LANES]) {
  SumForm25x4 p;
  sum_form_of(sum, p);
  sum = add(p, select_comb(row, lane_vector(magnitude)), lane_vector(negative));
}

}  // namespace

Extended25x4 mul_base_x4(const std::uint8_t (&scalars)[LANES][32]) {
  // digit[i][l] = digit i of lane l's scalar, so one load gives a digit
  // position of all lanes.
  alignas(32) std::int64_t magnitude[COMB_ROWS][LANES];
  alignas(32) std::int64_t negative[COMB_ROWS][LANES];
  const std::uint8_t* lanes[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) lanes[lane] = scalars[lane];
  signed_digits_x4<COMB_BITS, COMB_ROWS, 255>(lanes, 0xf, magnitude, negative);

  // One mixed addition per digit, each row weighted 64^row already: no
  // doublings. The sum starts as the identity in completed form, as in the
  // verification kernel.
  Completed25x4 sum{zero(), one(), one(), one()};
  for (int row = 0; row < COMB_ROWS; ++row) add_digit(sum, row, magnitude[row], negative[row]);
  OPENSSL_cleanse(magnitude, sizeof(magnitude));
  OPENSSL_cleanse(negative, sizeof(negative));
  return to_extended(sum);
}

}  // namespace torvel::ed25519::backend::avx2
