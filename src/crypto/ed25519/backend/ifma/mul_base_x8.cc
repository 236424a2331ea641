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
      t.xy2d.v[l] = _mm512_mask_set1_epi64(t.xy2d.v[l], take, static_cast<long long>(entry[10 + l]));
    }
  }
  return t;
}

// acc + digit * (row's base) for the signed digits of one row, lane by lane.
TORVEL_IFMA_INLINE Extended52x8 add_digit(const Extended52x8& acc, int row,
                                          const std::int64_t (&digits)[LANES]) {
  const __m512i d = _mm512_load_si512(digits);
  const __mmask8 negative = _mm512_cmplt_epi64_mask(d, _mm512_setzero_si512());
  // |d|: 0 - d in the negative lanes (a masked subtraction rather than
  // _mm512_abs_epi64, whose GCC 12 form trips -Wuninitialized).
  const __m512i magnitude = _mm512_mask_sub_epi64(d, negative, _mm512_setzero_si512(), d);
  return to_extended(add(acc, select_comb(row, magnitude), negative));
}

}  // namespace

Extended52x8 mul_base_x8(const std::uint8_t (&scalars)[LANES][32]) {
  // digits[i][l] = digit i of lane l's scalar, so one aligned load gives a
  // digit position of all lanes.
  alignas(64) std::int64_t digits[DIGITS][LANES];
  for (int lane = 0; lane < LANES; ++lane) {
    std::array<std::int8_t, 64> e = signed_radix16(std::span<const std::uint8_t, 32>(scalars[lane]));
    for (int i = 0; i < DIGITS; ++i) digits[i][lane] = e[i];
    OPENSSL_cleanse(e.data(), e.size());
  }

  // Odd digits, times 16, then even digits, as the portable mul_base.
  Extended52x8 h = identity_extended();
  for (int row = 0; row < ROWS; ++row) h = add_digit(h, row, digits[2 * row + 1]);
  Projective52x8 q{h.X, h.Y, h.Z};
  for (int i = 0; i < 3; ++i) q = to_projective(double_point(q));
  h = to_extended(double_point(q));
  for (int row = 0; row < ROWS; ++row) h = add_digit(h, row, digits[2 * row]);
  OPENSSL_cleanse(digits, sizeof(digits));
  return h;
}

}  // namespace torvel::ed25519::backend::ifma
