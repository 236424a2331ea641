#include "crypto/ed25519/backend/ifma/scalar_mult.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "crypto/ed25519/backend/lanes/cached_multiples.h"
#include "crypto/ed25519/backend/lanes/lane_batches.h"
#include "crypto/ed25519/backend/common/scalar.h"

namespace torvel::ed25519::backend::ifma {
namespace {

// Defines BASE_NIELS52_DIGIT_BITS (w) and BASE_NIELS52[2^(w-1) + 1][16]:
// entry j = j * B in niels form, 52-bit limbs and a zero pad.
#include "crypto/ed25519/backend/ifma/base_table52.inc"

// Signed radix-2^5 digits of k (over a per-call table of 0..16 times -A)
// and radix-2^w digits of s (over the generated table of 0..2^(w-1) times
// B), each digit added where the shared doubling chain reaches its weight.
constexpr int A_BITS = 5;
constexpr int A_DIGITS = (253 + A_BITS - 1) / A_BITS;
constexpr int A_TABLE_SIZE = (1 << (A_BITS - 1)) + 1;
constexpr int B_BITS = BASE_NIELS52_DIGIT_BITS;
constexpr int B_DIGITS = (253 + B_BITS - 1) / B_BITS;
constexpr int TOP_BIT = std::max(A_BITS * (A_DIGITS - 1), B_BITS * (B_DIGITS - 1));
static_assert(sizeof(BASE_NIELS52) / sizeof(BASE_NIELS52[0]) == (1u << (B_BITS - 1)) + 1);
static_assert(sizeof(BASE_NIELS52[0]) == NIELS_ROW_QWORDS * sizeof(std::uint64_t));

// Per lane l of the scalars with its bit set in lane_mask (the others read
// as 0), the N digits e[i] in [-2^(W-1), 2^(W-1)) with
// scalars[l] = sum e[i] 2^(W i), stored as the table index
// magnitude[i][l] = |e[i]| and bit l of negative[i] (set when e[i] < 0).
// In: scalars below 2^253; the top digit's bits then number fewer than
// W - 1, so it takes the last carry without leaving the range. All lanes at
// once: about 8 vector instructions per digit position.
template <int W, int N>
void signed_digits_x8(const std::uint8_t* const (&scalars)[LANES], std::uint8_t lane_mask,
                      std::uint64_t (&magnitude)[N][LANES], __mmask8 (&negative)[N]) {
  static_assert(W * N >= 253 && 253 - W * (N - 1) < W - 1 && W <= 16);
  constexpr int WORDS = 4;
  // words[j][l]: little-endian 64-bit word j of lane l's scalar.
  alignas(64) std::uint64_t words[WORDS][LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    for (int j = 0; j < WORDS; ++j) {
      std::uint64_t word = 0;
      if (((lane_mask >> lane) & 1) != 0) std::memcpy(&word, scalars[lane] + 8 * j, 8);
      words[j][lane] = word;
    }
  }
  __m512i word_vectors[WORDS];
  for (int j = 0; j < WORDS; ++j) word_vectors[j] = _mm512_load_si512(words[j]);

  const __m512i digit_mask = _mm512_set1_epi64((1 << W) - 1);
  const __m512i half = _mm512_set1_epi64(1 << (W - 1));
  __m512i carry = _mm512_setzero_si512();
  for (int i = 0; i < N; ++i) {
    const int bit = W * i;
    const int word = bit / 64;
    const int shift = bit % 64;
    __m512i raw = field52_detail::shr(word_vectors[word], shift);
    if (shift + W > 64 && word + 1 < WORDS) {
      raw = _mm512_or_si512(raw, field52_detail::shl(word_vectors[word + 1], 64 - shift));
    }
    const __m512i d = _mm512_add_epi64(_mm512_and_si512(raw, digit_mask), carry);
    carry = field52_detail::shr(_mm512_add_epi64(d, half), W);  // 1 where d >= 2^(W-1)
    const __m512i e = _mm512_sub_epi64(d, field52_detail::shl(carry, W));
    // |e|: 0 - e in the negative lanes (a masked subtraction rather than
    // _mm512_abs_epi64, whose GCC 12 form trips -Wuninitialized).
    negative[i] = _mm512_cmplt_epi64_mask(e, _mm512_setzero_si512());
    _mm512_store_si512(magnitude[i], _mm512_mask_sub_epi64(e, negative[i], _mm512_setzero_si512(), e));
  }
}

// This backend's point forms for store_cached_multiples, inlined into the
// table's loop as the kernel's other steps are.
struct Points {
  using Extended = Extended52x8;
  using SumForm = SumForm52x8;
  using Cached = Cached52x8;
  Fe52x8 d2 = splat(arith::field_constants::D2);
  TORVEL_IFMA_INLINE static SumForm sum_form(const Extended& p) { return to_sum_form(p); }
  TORVEL_IFMA_INLINE Cached cached(const SumForm& s) const { return to_cached(s, d2); }
  TORVEL_IFMA_INLINE static Extended doubled(const Extended& p) {
    return to_extended(double_point(Projective52x8{p.X, p.Y, p.Z}));
  }
  TORVEL_IFMA_INLINE static Extended plus(const SumForm& s, const Cached& q) {
    return to_extended(add(s, q, 0));
  }
};

// [s]B - [k]A in every lane of one group, as a projective point.
Projective52x8 double_scalar_mul(const VerificationGroup& group) {
  const std::uint8_t lane_mask = group.lane_mask;
  // Per-lane inputs; an ignored lane uses the identity point and zero scalars.
  FieldElement xs[LANES], ys[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    const bool active = ((lane_mask >> lane) & 1) != 0;
    xs[lane] = active ? group.key_points[lane]->x : arith::field_constants::ZERO;
    ys[lane] = active ? group.key_points[lane]->y : arith::field_constants::ONE;
  }
  alignas(64) std::uint64_t magnitude_a[A_DIGITS][LANES];
  alignas(64) std::uint64_t magnitude_b[B_DIGITS][LANES];
  __mmask8 negative_a[A_DIGITS];
  __mmask8 negative_b[B_DIGITS];
  signed_digits_x8<A_BITS, A_DIGITS>(group.k, lane_mask, magnitude_a, negative_a);
  signed_digits_x8<B_BITS, B_DIGITS>(group.s, lane_mask, magnitude_b, negative_b);

  // 0..16 times -A in cached form, stored lane by lane (table_a[l][j] is
  // lane l of j times -A) for loading by lane; entry 0 is the identity
  // (1, 1, 2, 0).
  Extended52x8 minus_a;
  minus_a.X = from_field_elements(xs);
  minus_a.Y = from_field_elements(ys);
  minus_a.Z = one();
  minus_a.T = mul(minus_a.X, minus_a.Y);
  minus_a = negate(minus_a);
  CachedLane table_a[LANES][A_TABLE_SIZE];
  const auto store_entry = [&table_a](int j, const Cached52x8& entry) {
    CachedLane* lanes[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) lanes[lane] = &table_a[lane][j];
    store_lanes(entry, lanes);
  };
  store_entry(0, Cached52x8{one(), one(), carry(add(one(), one())), zero()});
  store_cached_multiples<A_TABLE_SIZE>(Points{}, minus_a, store_entry);

  // From the top bit down: double (once something was added), then add the
  // digits of weight 2^bit. A doubling takes its input in projective form,
  // an addition in sum form; the conversion from the previous completed
  // result is chosen accordingly.
  Completed52x8 sum;
  bool started = false;
  for (int bit = TOP_BIT; bit >= 0; --bit) {
    if (started) sum = double_point(to_projective(sum));
    if (bit % A_BITS == 0 && bit / A_BITS < A_DIGITS) {
      const int i = bit / A_BITS;
      const CachedLane* entries[LANES];
      for (std::size_t lane = 0; lane < LANES; ++lane) entries[lane] = &table_a[lane][magnitude_a[i][lane]];
      sum = add(started ? to_sum_form(sum) : identity_sum_form(), load_lanes(entries), negative_a[i]);
      started = true;
    }
    if (bit % B_BITS == 0 && bit / B_BITS < B_DIGITS) {
      const int j = bit / B_BITS;
      const std::uint64_t(*rows[LANES])[NIELS_ROW_QWORDS];
      for (std::size_t lane = 0; lane < LANES; ++lane) rows[lane] = &BASE_NIELS52[magnitude_b[j][lane]];
      sum = add(started ? to_sum_form(sum) : identity_sum_form(), load_lanes(rows), negative_b[j]);
      started = true;
    }
  }

  return to_projective(sum);
}

// The kernel for the shared encoding and comparison.
struct Kernel {
  static constexpr std::size_t LANES = ifma::LANES;
  static constexpr std::size_t MAX_GROUPS_PER_CALL = ifma::MAX_GROUPS_PER_CALL;
  using Group = VerificationGroup;
  using Point = Projective52x8;
  using Fe = Fe52x8;
  static Point double_scalar_mul(const Group& group) { return ifma::double_scalar_mul(group); }
  static void invert_batch(std::span<const Fe> a, std::span<Fe> out) { ifma::invert_batch(a, out); }
  static Fe mul(const Fe& a, const Fe& b) { return ifma::mul(a, b); }
  static void to_bytes(const Fe& a, std::uint8_t (&out)[LANES][32]) { ifma::to_bytes(a, out); }
};

}  // namespace

void check_verification_equations_x8(std::span<const VerificationGroup> groups,
                                     std::span<std::uint8_t> verdicts) {
  compare_encodings<Kernel>(groups, verdicts);
}

namespace {

// Defines BASE_COMB52[32][8][16]: entry [i][j] = (j + 1) * 256^i * B in
// niels form, 52-bit limbs of y+x, y-x and 2dxy, then a zero pad.
#include "crypto/ed25519/backend/ifma/base_comb52.inc"

constexpr int ROWS = 32;
constexpr int ENTRIES = 8;
constexpr int DIGITS = 2 * ROWS;

// Lane l gets BASE_COMB52[row][magnitude[l] - 1], or the identity (1, 1, 0)
// where magnitude[l] == 0. In: magnitudes in [0, 8]. Every entry of the row
// is read, and each limb is written into the lanes of its mask by a masked
// broadcast: the addresses depend on `row` alone. Cost: 8 compares, 120
// masked broadcasts.
TORVEL_IFMA_INLINE Niels52x8 select_comb(int row, __m512i magnitude) {
  Niels52x8 t{one(), one(), zero()};
#pragma GCC unroll 8
  for (int j = 0; j < ENTRIES; ++j) {
    const __mmask8 take = _mm512_cmpeq_epi64_mask(magnitude, _mm512_set1_epi64(j + 1));
    const std::uint64_t* entry = BASE_COMB52[row][j];
#pragma GCC unroll 5
    for (int l = 0; l < 5; ++l) {
      t.y_plus_x.v[l] =
          _mm512_mask_set1_epi64(t.y_plus_x.v[l], take, static_cast<long long>(entry[l]));
      t.y_minus_x.v[l] =
          _mm512_mask_set1_epi64(t.y_minus_x.v[l], take, static_cast<long long>(entry[5 + l]));
      t.xy2d.v[l] =
          _mm512_mask_set1_epi64(t.xy2d.v[l], take, static_cast<long long>(entry[10 + l]));
    }
  }
  return t;
}

// acc + digit * (row's base) for the signed digits of one row, lane by lane.
// Cost: a mixed addition (3M lazy, 4 carries) and the row selection.
TORVEL_IFMA_INLINE Completed52x8 add_digit(const SumForm52x8& acc, int row,
                                           const std::int64_t (&digits)[LANES]) {
  const __m512i d = _mm512_load_si512(digits);
  const __mmask8 negative = _mm512_cmplt_epi64_mask(d, _mm512_setzero_si512());
  // |d|: 0 - d in the negative lanes (a masked subtraction rather than
  // _mm512_abs_epi64, whose GCC 12 form trips -Wuninitialized).
  const __m512i magnitude = _mm512_mask_sub_epi64(d, negative, _mm512_setzero_si512(), d);
  return add(acc, select_comb(row, magnitude), negative);
}

}  // namespace

Extended52x8 mul_base_x8(const std::uint8_t (&scalars)[LANES][32]) {
  // digits[i][l] = digit i of lane l's scalar, so one aligned load gives a
  // digit position of all lanes.
  alignas(64) std::int64_t digits[DIGITS][LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    std::array<std::int8_t, 64> e =
        signed_radix16(std::span<const std::uint8_t, 32>(scalars[lane]));
    for (int i = 0; i < DIGITS; ++i) digits[i][lane] = e[i];
    OPENSSL_cleanse(e.data(), e.size());
  }

  // Odd digits, times 16, then even digits, as the portable mul_base.
  Completed52x8 sum = add_digit(identity_sum_form(), 0, digits[1]);
  for (int row = 1; row < ROWS; ++row) sum = add_digit(to_sum_form(sum), row, digits[2 * row + 1]);
  Projective52x8 q = to_projective(sum);
  for (int i = 0; i < 3; ++i) q = to_projective(double_point(q));
  sum = double_point(q);
  for (int row = 0; row < ROWS; ++row) sum = add_digit(to_sum_form(sum), row, digits[2 * row]);
  OPENSSL_cleanse(digits, sizeof(digits));
  return to_extended(sum);
}

}  // namespace torvel::ed25519::backend::ifma
