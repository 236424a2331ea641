#include "crypto/ed25519/backend/portable/scalar_mult.h"

#include <openssl/crypto.h>

#include "crypto/ed25519/backend/common/scalar.h"

namespace torvel::ed25519::backend::portable {

using namespace arith;
namespace {

// Defines BASE_COMB[32][8], BASE_ODD_MULTIPLES[64] and
// BASE_ODD_MULTIPLES_HIGH[64] (NielsPoint).
#include "crypto/ed25519/backend/portable/base_tables.inc"

// Constant-time BASE_COMB[row][|digit| - 1], negated when digit < 0, and the
// identity for digit 0. In: digit in [-8, 8].
NielsPoint select_comb(int row, std::int8_t digit) {
  const int sign_mask = digit >> 7;  // -1 when negative, else 0
  const std::uint8_t magnitude = static_cast<std::uint8_t>((digit ^ sign_mask) - sign_mask);
  const std::uint64_t negative = static_cast<std::uint64_t>(sign_mask) & 1;
  NielsPoint t = identity_niels();
  for (int j = 0; j < 8; ++j) {
    // 1 when magnitude == j + 1: (x ^ y) - 1 borrows out only for x == y.
    const std::uint64_t eq =
        (static_cast<std::uint64_t>(magnitude ^ static_cast<std::uint8_t>(j + 1)) - 1) >> 63;
    conditional_move(&t, BASE_COMB[row][j], eq);
  }
  conditional_move(&t, negate(t), negative);
  return t;
}

// P, 3P, ..., 15P in cached form, for width-5 NAF digits.
void odd_multiples(const AffinePoint& p, CachedPoint (&odd)[8]) {
  const ExtendedPoint p1 = to_extended(p);
  odd[0] = to_cached(p1);
  const CachedPoint p2 = to_cached(to_extended(double_point(to_projective(p1))));
  ExtendedPoint acc = p1;
  for (int i = 1; i < 8; ++i) {
    acc = to_extended(add(acc, p2));
    odd[i] = to_cached(acc);
  }
}

// t += digit times the table's point (odd_multiples[k] = (2k + 1) times
// it); nothing for digit 0. In: digit odd or 0, |digit| < 2 * the table's
// size. Variable-time.
template <class Entry, std::size_t N>
void add_digit(CompletedPoint& t, const Entry (&odd_multiples)[N], std::int8_t digit) {
  if (digit > 0) {
    t = add(to_extended(t), odd_multiples[digit / 2]);
  } else if (digit < 0) {
    t = sub(to_extended(t), odd_multiples[-digit / 2]);
  }
}

}  // namespace

ExtendedPoint mul_base(std::span<const std::uint8_t, 32> s) {
  std::array<std::int8_t, 64> e = signed_radix16(s);
  // s = sum e[i] 16^i; odd digits first (weight 16 * 256^(i/2)), then times
  // 16, then even digits (weight 256^(i/2)).
  ExtendedPoint h = identity_extended();
  for (int i = 1; i < 64; i += 2) h = to_extended(add(h, select_comb(i / 2, e[i])));
  ProjectivePoint q = to_projective(h);
  for (int i = 0; i < 3; ++i) q = to_projective(double_point(q));
  h = to_extended(double_point(q));
  for (int i = 0; i < 64; i += 2) h = to_extended(add(h, select_comb(i / 2, e[i])));
  OPENSSL_cleanse(e.data(), e.size());
  return h;
}

ProjectivePoint double_mul_base_vartime(std::span<const std::uint8_t, 32> a,
                                        const AffinePoint& p,
                                        std::span<const std::uint8_t, 32> b) {
  const std::array<std::int8_t, 256> naf_a = wnaf(a, 8);
  const std::array<std::int8_t, 256> naf_b = wnaf(b, 5);
  CachedPoint odd_p[8];
  odd_multiples(p, odd_p);

  int top = 255;
  while (top >= 0 && naf_a[top] == 0 && naf_b[top] == 0) --top;

  ProjectivePoint r = identity_projective();
  for (int i = top; i >= 0; --i) {
    CompletedPoint t = double_point(r);
    add_digit(t, odd_p, naf_b[i]);
    add_digit(t, BASE_ODD_MULTIPLES, naf_a[i]);
    r = to_projective(t);
  }
  return r;
}

ProjectivePoint quad_mul_vartime(std::span<const std::uint8_t, 32> a_low, std::span<const std::uint8_t, 32> a_high,
                                 const AffinePoint& p, std::span<const std::uint8_t, 32> b, const AffinePoint& q,
                                 std::span<const std::uint8_t, 32> c) {
  const std::array<std::int8_t, 256> naf_low = wnaf(a_low, 8);
  const std::array<std::int8_t, 256> naf_high = wnaf(a_high, 8);
  const std::array<std::int8_t, 256> naf_b = wnaf(b, 5);
  const std::array<std::int8_t, 256> naf_c = wnaf(c, 5);
  CachedPoint odd_p[8], odd_q[8];
  odd_multiples(p, odd_p);
  odd_multiples(q, odd_q);

  int top = 255;
  while (top >= 0 && naf_low[top] == 0 && naf_high[top] == 0 && naf_b[top] == 0 && naf_c[top] == 0) --top;

  ProjectivePoint r = identity_projective();
  for (int i = top; i >= 0; --i) {
    CompletedPoint t = double_point(r);
    add_digit(t, odd_p, naf_b[i]);
    add_digit(t, odd_q, naf_c[i]);
    add_digit(t, BASE_ODD_MULTIPLES, naf_low[i]);
    add_digit(t, BASE_ODD_MULTIPLES_HIGH, naf_high[i]);
    r = to_projective(t);
  }
  return r;
}

}  // namespace torvel::ed25519::backend::portable
