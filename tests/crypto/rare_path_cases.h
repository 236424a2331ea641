// Directed inputs for the verification paths that random signatures almost
// never take, shared by test_rare_paths (the portable engine and every
// backend through the dispatch) and test_vector_rare_paths (the vector
// kernels):
//  - hash scalars k whose split into half-size scalars (scalar_split.h) is
//    unusual, each with the split it must give, worked out from how the
//    split arises (below) and computed with OpenSSL BIGNUM;
//  - the 32-byte encodings with y in 0..18 and y + p (the only encodings
//    at or above p), with either sign bit.
//
// How the split's rare paths arise. Euclid runs on (8L, k), keeping rows
// (r, t) with r = +-t k (mod 8L), until r < 2^127; the last row ("now") and
// the one before are the candidates, with their sum and difference; when
// now's r is at least 2^65 the next row and its sum and difference with now
// join them. The cheapest with t odd and both magnitudes below 2^253 wins;
// if none, the split is trivial (u = k, v = 1). So:
//  - k = L - e for e below 2^124: the first step leaves r = 8L - 8k = 8e
//    with t = 8, already below 2^127, and t even; k itself (before) has 253
//    bits, and so have its sum and difference with now. For 8e below 2^65
//    (e = 1, 2, 2^62 - 1) nothing else is tried and the split is trivial;
//    from 8e = 2^65 on (e = 2^62, 2^62 + 1, 2^121) the next row (k mod 8e,
//    1 + 8 floor(k / 8e)) is tried, odd, and it (or its sum or difference
//    with now, of the same size) wins with far fewer bits.
//  - A row (r, t) with r t far below 8L (here r = 2^65 +- 1, t odd near
//    2^60) is one of Euclid's rows on (8L, k) for k = +-r / t (mod 8L)
//    (the best rational approximations of k / 8L are Euclid's convergents),
//    and the first below 2^127 (the row before it has r near 8L / t). For
//    the first t (coprime to r) that gives such a k below L, the split is
//    exactly u = +-r, v = t:
//    with the next row tried for r = 2^65 + 1 (66 bits) and not for
//    r = 2^65 - 1 (65 bits).
//  - Where Euclid's first step leaves a remainder below 2^127 with an even
//    quotient q (k = floor(8L / q) for q = 10, 12, 14, 16, the last being
//    (L - 1) / 2), before = (k, 1) wins at 252 bits: u at its largest short
//    length. v never gets that long: the candidates' t stay below
//    2 * 8L / 2^127 (now, before and their sum) or 2 * 8L / 2^65 (the next
//    row), and the trivial v is 1.
//
// Thread-safety: pure functions.
#pragma once

#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "reference/bignum.h"

namespace torvel::ed25519::backend::rare_cases {

using Bytes32 = std::array<std::uint8_t, 32>;

// What split_for_verification(k) must give.
enum class SplitShape {
  exact,        // u = (u_negative ? -1 : 1) u_magnitude, v and bits as given
  trivial,      // u = k, v = 1, bits = 253
  at_most_bits  // non-trivial, bits at most `bits` (below 253)
};

struct SplitCase {
  std::string name;
  Bytes32 k;
  SplitShape shape;
  Bytes32 u_magnitude{}, v{};
  bool u_negative = false;
  int bits = 0;
};

inline reference::Bn eight_l() {
  reference::Bn r = reference::bn_new();
  BN_lshift(r.get(), reference::L(), 3);
  return r;
}

inline reference::Bn power_of_two(int bit) {
  reference::Bn r = reference::bn_new();
  BN_zero(r.get());
  BN_set_bit(r.get(), bit);
  return r;
}

// a + delta for a small signed delta.
inline reference::Bn plus(const BIGNUM* a, long delta) {
  reference::Bn r(BN_dup(a));
  if (delta < 0) BN_sub_word(r.get(), static_cast<BN_ULONG>(-delta));
  if (delta > 0) BN_add_word(r.get(), static_cast<BN_ULONG>(delta));
  return r;
}

// k = L - e; the split is trivial while 8e < 2^65, otherwise at most as long
// as the next Euclid row's cofactor 1 + 8 floor(k / 8e).
inline SplitCase l_minus(const std::string& name, const BIGNUM* e) {
  reference::Bn k = reference::bn_new(), eight_e = reference::bn_new(), q = reference::bn_new();
  BN_sub(k.get(), reference::L(), e);
  BN_lshift(eight_e.get(), e, 3);
  SplitCase c{"L - " + name, reference::le_bytes<32>(k.get()), SplitShape::trivial};
  if (BN_num_bits(eight_e.get()) > 65) {
    BN_div(q.get(), nullptr, k.get(), eight_e.get(), reference::bn_ctx());
    BN_lshift(q.get(), q.get(), 3);
    BN_add_word(q.get(), 1);
    c.shape = SplitShape::at_most_bits;
    c.bits = BN_num_bits(q.get());
  }
  return c;
}

// The first odd t from t_start on with k = +-r / t (mod 8L) below L, and
// that k: its split is exactly (u, v) = (+-r, t).
inline SplitCase short_row(const std::string& name, const BIGNUM* r, const BIGNUM* t_start) {
  const reference::Bn modulus = eight_l();
  reference::Bn t(BN_dup(t_start)), inverse = reference::bn_new(), k = reference::bn_new(),
      divisor = reference::bn_new();
  for (;; BN_add_word(t.get(), 2)) {
    // A common factor g would put (r / g, t / g) in the lattice too.
    BN_gcd(divisor.get(), r, t.get(), reference::bn_ctx());
    if (!BN_is_one(divisor.get())) continue;
    BN_mod_inverse(inverse.get(), t.get(), modulus.get(), reference::bn_ctx());
    for (const bool negative : {false, true}) {
      reference::Bn signed_r(BN_dup(r));
      if (negative) BN_sub(signed_r.get(), modulus.get(), r);
      BN_mod_mul(k.get(), signed_r.get(), inverse.get(), modulus.get(), reference::bn_ctx());
      if (BN_cmp(k.get(), reference::L()) >= 0) continue;
      SplitCase c{name, reference::le_bytes<32>(k.get()), SplitShape::exact};
      c.u_magnitude = reference::le_bytes<32>(r);
      c.u_negative = negative;
      c.v = reference::le_bytes<32>(t.get());
      c.bits = BN_num_bits(r);
      return c;
    }
  }
}

// k = floor(8L / q) for an even q: before = (k, 1) wins, u = k at 252 bits.
inline SplitCase first_quotient(unsigned q) {
  reference::Bn k = reference::bn_new(), divisor = reference::bn_word(q);
  BN_div(k.get(), nullptr, eight_l().get(), divisor.get(), reference::bn_ctx());
  SplitCase c{"floor(8L / " + std::to_string(q) + ")", reference::le_bytes<32>(k.get()), SplitShape::exact};
  c.u_magnitude = c.k;
  c.v[0] = 1;
  c.bits = 252;
  return c;
}

inline std::vector<SplitCase> split_cases() {
  const reference::Bn two_62 = power_of_two(62), two_65 = power_of_two(65), two_60 = power_of_two(60);
  std::vector<SplitCase> cases = {
      l_minus("1", reference::bn_word(1).get()),
      l_minus("2", reference::bn_word(2).get()),
      l_minus("(2^62 - 1)", plus(two_62.get(), -1).get()),
      l_minus("2^62", two_62.get()),
      l_minus("(2^62 + 1)", plus(two_62.get(), 1).get()),
      l_minus("2^121", power_of_two(121).get()),
      short_row("r = 2^65 + 1 (66 bits: the next row is tried), t near 2^60", plus(two_65.get(), 1).get(),
                plus(two_60.get(), 1).get()),
      short_row("r = 2^65 - 1 (65 bits: the next row is not tried), t near 2^60", plus(two_65.get(), -1).get(),
                plus(two_60.get(), 1).get()),
  };
  for (const unsigned q : {10u, 12u, 14u, 16u}) cases.push_back(first_quotient(q));
  return cases;
}

// The encoding of the integer y (below 2^255) with the sign bit `sign`.
inline Bytes32 y_encoding(const BIGNUM* y, bool sign) {
  Bytes32 out = reference::le_bytes<32>(y);
  if (sign) out[31] |= 0x80;
  return out;
}

}  // namespace torvel::ed25519::backend::rare_cases
