#include "crypto/ed25519/backend/portable/scalar_mult.h"

#include <openssl/crypto.h>

#include "crypto/ed25519/backend/common/scalar.h"

namespace torvel::ed25519::backend::portable {

using namespace arith;
namespace {

// Defines BASE_COMB[32][8] and BASE_ODD_MULTIPLES[64] (NielsPoint).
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

  // P, 3P, ..., 15P in cached form.
  CachedPoint odd_p[8];
  const ExtendedPoint p1 = to_extended(p);
  odd_p[0] = to_cached(p1);
  const CachedPoint p2 = to_cached(to_extended(double_point(to_projective(p1))));
  ExtendedPoint acc = p1;
  for (int i = 1; i < 8; ++i) {
    acc = to_extended(add(acc, p2));
    odd_p[i] = to_cached(acc);
  }

  int top = 255;
  while (top >= 0 && naf_a[top] == 0 && naf_b[top] == 0) --top;

  ProjectivePoint r = identity_projective();
  for (int i = top; i >= 0; --i) {
    CompletedPoint t = double_point(r);
    if (naf_b[i] > 0) {
      t = add(to_extended(t), odd_p[naf_b[i] / 2]);
    } else if (naf_b[i] < 0) {
      t = sub(to_extended(t), odd_p[-naf_b[i] / 2]);
    }
    if (naf_a[i] > 0) {
      t = add(to_extended(t), BASE_ODD_MULTIPLES[naf_a[i] / 2]);
    } else if (naf_a[i] < 0) {
      t = sub(to_extended(t), BASE_ODD_MULTIPLES[-naf_a[i] / 2]);
    }
    r = to_projective(t);
  }
  return r;
}

}  // namespace torvel::ed25519::backend::portable
