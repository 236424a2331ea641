#include "crypto/ed25519/backend/ifma/mul_base_x8.h"

#include <openssl/crypto.h>

#include <array>
#include <span>

#include "crypto/ed25519/scalar.h"

namespace torvel::ed25519::backend::ifma {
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

// An extended point (X:Y:Z:T) kept as Y+X, Y-X, Z and T: all that a mixed
// addition reads. Every member tight.
struct SumForm52x8 {
  Fe52x8 y_plus_x, y_minus_x, Z, T;
};

TORVEL_IFMA_INLINE SumForm52x8 identity_sum_form() { return {one(), one(), one(), zero()}; }

// Completed -> sum form: 4M (X T and Y Z lazy), 4 carries. Y+X and Y-X are
// carried once each, straight from the lazy products, where going through
// extended form carries X and Y and then their sum and difference again.
TORVEL_IFMA_INLINE SumForm52x8 to_sum_form(const Completed52x8& p) {
  const Fe52x8Loose x = mul_lazy(p.X, p.T);  // limbs < 2^56
  const Fe52x8Loose y = mul_lazy(p.Y, p.Z);
  return {carry(add(y, x)), carry(sub_wide(y, x)), mul(p.Z, p.T), mul(p.X, p.Y)};
}

// acc + digit * (row's base) for the signed digits of one row, lane by lane:
// the mixed addition of point52x8.h on the sum form. Cost: 3M (lazy), 4
// carries, the row selection.
TORVEL_IFMA_INLINE Completed52x8 add_digit(const SumForm52x8& acc, int row,
                                           const std::int64_t (&digits)[LANES]) {
  const __m512i d = _mm512_load_si512(digits);
  const __mmask8 negative = _mm512_cmplt_epi64_mask(d, _mm512_setzero_si512());
  // |d|: 0 - d in the negative lanes (a masked subtraction rather than
  // _mm512_abs_epi64, whose GCC 12 form trips -Wuninitialized).
  const __m512i magnitude = _mm512_mask_sub_epi64(d, negative, _mm512_setzero_si512(), d);
  const Niels52x8 q = select_comb(row, magnitude);
  // -q swaps y+x with y-x and negates 2dxy (finish_add's output exchange).
  const Fe52x8 ypx = select(negative, q.y_plus_x, q.y_minus_x);
  const Fe52x8 ymx = select(negative, q.y_minus_x, q.y_plus_x);
  return point52_detail::finish_add(mul_lazy(acc.y_plus_x, ypx), mul_lazy(acc.y_minus_x, ymx),
                                    mul_lazy(acc.T, q.xy2d), add(acc.Z, acc.Z), negative);
}

}  // namespace

Extended52x8 mul_base_x8(const std::uint8_t (&scalars)[LANES][32]) {
  // digits[i][l] = digit i of lane l's scalar, so one aligned load gives a
  // digit position of all lanes.
  alignas(64) std::int64_t digits[DIGITS][LANES];
  for (int lane = 0; lane < LANES; ++lane) {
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
