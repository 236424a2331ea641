#include "crypto/ed25519/backend/avx2/scalar_mult.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "crypto/ed25519/backend/common/scalar_split.h"
#include "crypto/ed25519/backend/lanes/cached_multiples.h"

namespace torvel::ed25519::backend::avx2 {
namespace {

// Defines BASE_NIELS25_DIGIT_BITS (w), BASE_NIELS25[2^(w-1) + 1][32] and
// BASE_NIELS25_HIGH (the same layout): entry j = j * B and j * 2^128 * B in
// niels form, 32-bit limbs in radix 2^25.5 and two zero pads.
#include "crypto/ed25519/backend/avx2/base_table25.inc"

// Signed radix-2^4 digits of |u| and v over per-group tables of 0..8
// multiples of the lanes' points, and radix-2^w digits of the two 128-bit
// halves of w = v S mod L over the generated tables, each digit added where
// the shared doubling chain reaches its weight. u and v may be as long as
// the trivial split's 253 bits; the chain starts at the group's longest.
// (Radix 2^5, with tables twice the size and a fifth fewer additions,
// costs about 1.04 times as much per signature in bench_verify.)
constexpr int POINT_BITS = 4;
constexpr int POINT_DIGITS = (253 + POINT_BITS - 1) / POINT_BITS;
constexpr int POINT_TABLE_SIZE = (1 << (POINT_BITS - 1)) + 1;
constexpr int B_BITS = BASE_NIELS25_DIGIT_BITS;
constexpr int B_HALF_BITS = 128;
constexpr int B_DIGITS = (B_HALF_BITS + B_BITS - 1) / B_BITS;
static_assert(BASE_NIELS25_HIGH_DIGIT_BITS == B_BITS);
static_assert(sizeof(BASE_NIELS25) / sizeof(BASE_NIELS25[0]) == (1u << (B_BITS - 1)) + 1);
static_assert(sizeof(BASE_NIELS25_HIGH) == sizeof(BASE_NIELS25));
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
// instructions over sixteen registers, and it spills far more. Each starts
// on a 64-byte boundary: these few thousand instructions run back to back,
// and unaligned, the same instructions cost up to 1.2 times as much per
// signature depending on where the linker places them, which shifts
// whenever unrelated code linked ahead of them changes size.

// sum = 2 sum.
[[gnu::noinline, gnu::aligned(64)]] void double_in_place(Completed25x4& sum) {
  sum = double_point(to_projective(sum));
}

// sum in sum form, the first operand of an addition.
[[gnu::noinline, gnu::aligned(64)]] void sum_form_of(const Completed25x4& sum, SumForm25x4& out) {
  out = to_sum_form(sum);
}

// sum += the cached entries of the lanes (negated where `negative`).
[[gnu::noinline, gnu::aligned(64)]] void add_in_place(Completed25x4& sum,
                                                      const CachedLane* const (&entries)[LANES], __m256i negative) {
  SumForm25x4 p;
  sum_form_of(sum, p);
  sum = add(p, load_lanes(entries), negative);
}

// sum += the niels rows of the lanes (negated where `negative`).
[[gnu::noinline, gnu::aligned(64)]] void add_in_place(Completed25x4& sum,
                                                      const std::uint32_t (*const (&rows)[LANES])[NIELS_ROW_WORDS],
                                                      __m256i negative) {
  SumForm25x4 p;
  sum_form_of(sum, p);
  sum = add(p, load_lanes(rows), negative);
}

// This backend's point forms for store_cached_multiples, inlined into the
// table's loop as the kernel's other steps are.
struct Points {
  using Extended = Extended25x4;
  using SumForm = SumForm25x4;
  using Cached = Cached25x4;
  Fe25x4 d2 = splat(arith::field_constants::D2);
  TORVEL_AVX2_INLINE static SumForm sum_form(const Extended& p) { return to_sum_form(p); }
  TORVEL_AVX2_INLINE Cached cached(const SumForm& s) const { return to_cached(s, d2); }
  TORVEL_AVX2_INLINE static Extended doubled(const Extended& p) {
    return to_extended(double_point(Projective25x4{p.X, p.Y, p.Z}));
  }
  TORVEL_AVX2_INLINE static Extended plus(const SumForm& s, const Cached& q) {
    return to_extended(add(s, q, _mm256_setzero_si256()));
  }
};

// 0..2^(POINT_BITS - 1) times the lanes' points (x[l], y[l]) in cached
// form, stored lane by lane (table[l][j] is lane l of j times its point) for
// loading by lane; entry 0 is the identity (1, 1, 2, 0). Cost: 4 doublings,
// 3 additions and 9 conversions to cached form.
void build_multiples(const FieldElement (&xs)[LANES], const FieldElement (&ys)[LANES],
                     CachedLane (&table)[LANES][POINT_TABLE_SIZE]) {
  const auto store_entry = [&table](int j, const Cached25x4& entry) {
    CachedLane* lanes[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) lanes[lane] = &table[lane][j];
    store_lanes(entry, lanes);
  };
  Extended25x4 point;
  point.X = from_field_elements(xs);
  point.Y = from_field_elements(ys);
  point.Z = one();
  point.T = mul(point.X, point.Y);
  store_entry(0, Cached25x4{one(), one(), add(one(), one()), zero()});
  store_cached_multiples<POINT_TABLE_SIZE>(Points{}, point, store_entry);
}

// True when all 32 bytes are 0.
bool all_zero(const std::uint8_t (&bytes)[32]) {
  std::uint8_t any = 0;
  for (const std::uint8_t b : bytes) any |= b;
  return any == 0;
}

// The lanes' R decoded strictly, as -R: for each lane in `lanes` whose
// encoding r[l] is canonical (y below p) and names a curve point (the ratio
// (y^2 - 1) / (d y^2 + 1) a square, and no set sign bit on x = 0), x[l] and
// y[l] receive -R and the lane's bit is set in the result; the other lanes
// receive the identity (0, 1). Exactly the encodings that some point encodes
// to decode, so comparing points is comparing encodings. Cost: one 4-lane
// square root (pow22523 and about 8 M) and per-lane byte work.
std::uint8_t decode_negated(const std::uint8_t* const (&r)[LANES], std::uint8_t lanes, FieldElement (&xs)[LANES],
                            FieldElement (&ys)[LANES]) {
  std::uint8_t canonical = 0;
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    xs[lane] = arith::field_constants::ZERO;
    ys[lane] = arith::field_constants::ONE;
    if (((lanes >> lane) & 1) == 0) continue;
    const std::optional<FieldElement> y = arith::canonical_y(std::span<const std::uint8_t, 32>(r[lane], 32));
    if (!y) continue;
    ys[lane] = *y;
    canonical |= static_cast<std::uint8_t>(1u << lane);
  }

  // x = u v^3 (u v^7)^((p-5)/8) for u = y^2 - 1, v = d y^2 + 1; then v x^2
  // is u (x is a root), -u (x sqrt(-1) is) or neither (no point).
  const Fe25x4 y = from_field_elements(ys);
  const Fe25x4 yy = square(y);
  const Fe25x4 u = carry(sub(yy, one()));
  const Fe25x4 v = carry(add(mul(yy, splat(arith::field_constants::D)), one()));
  const Fe25x4 v3 = mul(square(v), v);
  const Fe25x4 v7 = mul(square(v3), v);
  const Fe25x4 x = mul(mul(u, v3), pow22523(mul(u, v7)));
  const Fe25x4 check = mul(v, square(x));
  std::uint8_t root[LANES][32], flipped[LANES][32], x_bytes[LANES][32], x_flipped_bytes[LANES][32];
  to_bytes(sub(check, u), root);
  to_bytes(add(check, u), flipped);
  to_bytes(x, x_bytes);
  to_bytes(mul(x, splat(arith::field_constants::SQRT_M1)), x_flipped_bytes);

  std::uint8_t decoded = 0;
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    if (((canonical >> lane) & 1) == 0) continue;
    const std::uint8_t(*root_bytes)[32];
    if (all_zero(root[lane])) {
      root_bytes = &x_bytes[lane];
    } else if (all_zero(flipped[lane])) {
      root_bytes = &x_flipped_bytes[lane];
    } else {
      ys[lane] = arith::field_constants::ONE;  // not a point
      continue;
    }
    const bool x_odd = ((*root_bytes)[0] & 1) != 0;
    const bool sign = (r[lane][31] >> 7) != 0;
    if (sign && all_zero(*root_bytes)) {
      ys[lane] = arith::field_constants::ONE;  // x = 0 with the sign bit set
      continue;
    }
    // R has the root whose parity is the sign bit; -R the other one.
    const FieldElement root_value = arith::from_bytes(*root_bytes);
    xs[lane] = x_odd != sign ? root_value : arith::carry(arith::neg(root_value));
    decoded |= static_cast<std::uint8_t>(1u << lane);
  }
  return decoded;
}

// Bit l set iff lane l of the group is in its mask and [S]B - [k]A = R, by
// the half-size form [v]([S]B - [k]A - R) = [w]B - [u]A - [v]R = O with u,
// v the split of k (scalar_split.h) and w = v S mod L: one doubling chain as
// long as the group's longest |u| or v (about 128 bits), three tables.
std::uint8_t check_group(const VerificationGroup& group) {
  FieldElement r_xs[LANES], r_ys[LANES];
  const std::uint8_t live = decode_negated(group.r, group.lane_mask, r_xs, r_ys);

  // Per live lane: -A, or A where u is negative, so that the sum adds
  // [|u|] of it; |u|, v and the halves of w as 32-byte scalars.
  FieldElement a_xs[LANES], a_ys[LANES];
  HalfSizeScalars scalars[LANES] = {};  // all zero in the lanes that are not live
  const std::uint8_t* u_lanes[LANES];
  const std::uint8_t* v_lanes[LANES];
  const std::uint8_t* w_low_lanes[LANES];
  const std::uint8_t* w_high_lanes[LANES];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    a_xs[lane] = arith::field_constants::ZERO;
    a_ys[lane] = arith::field_constants::ONE;
    if (((live >> lane) & 1) != 0) {
      scalars[lane] = half_size_scalars(std::span<const std::uint8_t, 32>(group.k[lane], 32),
                                        std::span<const std::uint8_t, 32>(group.s[lane], 32));
      const arith::AffinePoint& a = *group.key_points[lane];
      a_xs[lane] = scalars[lane].split.u_negative ? a.x : arith::carry(arith::neg(a.x));
      a_ys[lane] = a.y;
    }
    u_lanes[lane] = scalars[lane].split.u_magnitude;
    v_lanes[lane] = scalars[lane].split.v;
    w_low_lanes[lane] = scalars[lane].w_low;
    w_high_lanes[lane] = scalars[lane].w_high;
  }
  std::int64_t magnitude_u[POINT_DIGITS][LANES], negative_u[POINT_DIGITS][LANES];
  std::int64_t magnitude_v[POINT_DIGITS][LANES], negative_v[POINT_DIGITS][LANES];
  std::int64_t magnitude_low[B_DIGITS][LANES], negative_low[B_DIGITS][LANES];
  std::int64_t magnitude_high[B_DIGITS][LANES], negative_high[B_DIGITS][LANES];
  signed_digits_x4<POINT_BITS, POINT_DIGITS, 253>(u_lanes, live, magnitude_u, negative_u);
  signed_digits_x4<POINT_BITS, POINT_DIGITS, 253>(v_lanes, live, magnitude_v, negative_v);
  signed_digits_x4<B_BITS, B_DIGITS, B_HALF_BITS>(w_low_lanes, live, magnitude_low, negative_low);
  signed_digits_x4<B_BITS, B_DIGITS, B_HALF_BITS>(w_high_lanes, live, magnitude_high, negative_high);

  CachedLane table_a[LANES][POINT_TABLE_SIZE], table_r[LANES][POINT_TABLE_SIZE];
  build_multiples(a_xs, a_ys, table_a);
  build_multiples(r_xs, r_ys, table_r);

  // A digit position is skipped where every lane's digit is 0 (public
  // data); the chain starts at the highest position with a digit.
  const auto any = [](const std::int64_t (&magnitudes)[LANES]) {
    return (magnitudes[0] | magnitudes[1] | magnitudes[2] | magnitudes[3]) != 0;
  };
  int top_bit = 0;
  for (int i = 0; i < POINT_DIGITS; ++i) {
    if (any(magnitude_u[i]) || any(magnitude_v[i])) top_bit = std::max(top_bit, POINT_BITS * i);
  }
  for (int j = 0; j < B_DIGITS; ++j) {
    if (any(magnitude_low[j]) || any(magnitude_high[j])) top_bit = std::max(top_bit, B_BITS * j);
  }

  // From the top bit down: double (after the first position), then add the
  // digits of weight 2^bit. The sum starts as the identity in completed
  // form ((0 : 1), (1 : 1)), which the first addition's conversions turn
  // into the identity sum form.
  Completed25x4 sum{zero(), one(), one(), one()};
  const auto add_entries = [&sum](const CachedLane (&table)[LANES][POINT_TABLE_SIZE],
                                  const std::int64_t (&magnitude)[LANES], const std::int64_t (&negative)[LANES]) {
    const CachedLane* entries[LANES];
    for (std::size_t lane = 0; lane < LANES; ++lane) entries[lane] = &table[lane][magnitude[lane]];
    add_in_place(sum, entries, lane_vector(negative));
  };
  const auto add_rows = [&sum](const std::uint32_t (&table)[(1 << (B_BITS - 1)) + 1][NIELS_ROW_WORDS],
                               const std::int64_t (&magnitude)[LANES], const std::int64_t (&negative)[LANES]) {
    const std::uint32_t(*rows[LANES])[NIELS_ROW_WORDS];
    for (std::size_t lane = 0; lane < LANES; ++lane) rows[lane] = &table[magnitude[lane]];
    add_in_place(sum, rows, lane_vector(negative));
  };
  for (int bit = top_bit; bit >= 0; --bit) {
    if (bit != top_bit) double_in_place(sum);
    if (bit % POINT_BITS == 0) {
      const int i = bit / POINT_BITS;
      if (any(magnitude_u[i])) add_entries(table_a, magnitude_u[i], negative_u[i]);
      if (any(magnitude_v[i])) add_entries(table_r, magnitude_v[i], negative_v[i]);
    }
    if (bit % B_BITS == 0 && bit / B_BITS < B_DIGITS) {
      const int j = bit / B_BITS;
      if (any(magnitude_low[j])) add_rows(BASE_NIELS25, magnitude_low[j], negative_low[j]);
      if (any(magnitude_high[j])) add_rows(BASE_NIELS25_HIGH, magnitude_high[j], negative_high[j]);
    }
  }

  // The identity, and only it, has X = 0 and Y = Z.
  const Projective25x4 result = to_projective(sum);
  std::uint8_t x_bytes[LANES][32], y_minus_z[LANES][32];
  to_bytes(result.X, x_bytes);
  to_bytes(sub(result.Y, result.Z), y_minus_z);
  std::uint8_t verdicts = 0;
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    if (((live >> lane) & 1) != 0 && all_zero(x_bytes[lane]) && all_zero(y_minus_z[lane])) {
      verdicts |= static_cast<std::uint8_t>(1u << lane);
    }
  }
  return verdicts;
}

}  // namespace

void check_verification_equations_x4(std::span<const VerificationGroup> groups,
                                     std::span<std::uint8_t> verdicts) {
  for (std::size_t g = 0; g < groups.size(); ++g) verdicts[g] = check_group(groups[g]);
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
// verification steps are, and aligned as they are. Cost: a mixed addition
// (3M), the sum form (4M) and the row selection.
[[gnu::noinline, gnu::aligned(64)]] void add_digit(Completed25x4& sum, int row,
                                                   const std::int64_t (&magnitude)[LANES],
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
