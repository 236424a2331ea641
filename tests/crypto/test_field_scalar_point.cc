// Unit tests of the Ed25519 engine's layers: GF(2^255 - 19) arithmetic and
// scalars mod L against OpenSSL BIGNUM as an independent model, the digit
// recodings, and the group operations and scalar multiplications against
// each other and against the base point's defining equations.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/common/scalar_split.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "reference/bignum.h"

namespace torvel::ed25519::backend::arith {
namespace {

// ---------------------------------------------------------------------------
// BIGNUM model helpers (the rest are shared, in tests/reference/bignum.h).

using namespace torvel::reference;
using portable::double_mul_base_vartime;
using portable::quad_mul_vartime;
using portable::mul_base;

bool equals_mod_p(const FieldElement& got, const BIGNUM* want) {
  Bn w = bn_mod(want, P());
  Bn g = field_value(got);
  return BN_cmp(g.get(), w.get()) == 0;
}

std::array<std::uint8_t, 32> random_bytes32() {
  std::array<std::uint8_t, 32> b;
  EXPECT_EQ(RAND_bytes(b.data(), 32), 1);
  return b;
}

FieldElement random_field() { return from_bytes(random_bytes32()); }

// Limbs filled with a fixed value (any pattern up to the type's bound).
FieldElement tight_limbs(std::uint64_t limb) { return FieldElement{{limb, limb, limb, limb, limb}}; }
LooseFieldElement loose_limbs(std::uint64_t limb) {
  LooseFieldElement r;
  for (auto& v : r.v) v = limb;
  return r;
}

constexpr std::uint64_t TIGHT_MAX = (std::uint64_t{1} << 51) + (std::uint64_t{1} << 18) - 1;
constexpr std::uint64_t LOOSE_MAX = (std::uint64_t{1} << 54) - 1;

// Tight boundary and random elements: 0, 1, p - 1, p, 2^255 - 1 (read through
// from_bytes, which keeps values in [p, 2^255) unreduced), limbs at the tight
// bound, and random values.
std::vector<FieldElement> tight_cases() {
  const auto from_hex = [](const char* hex) {
    return from_bytes(le_bytes<32>(bn_hex(hex).get()));
  };
  std::vector<FieldElement> cases = {
      field_constants::ZERO,
      field_constants::ONE,
      from_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec"),
      from_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed"),
      from_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
      tight_limbs(TIGHT_MAX),
      tight_limbs(FIELD_LIMB_MASK),
      FieldElement{{TIGHT_MAX, 0, TIGHT_MAX, 0, TIGHT_MAX}},
  };
  for (int i = 0; i < 24; ++i) cases.push_back(random_field());
  return cases;
}

// ---------------------------------------------------------------------------
// Field.

TEST(Field, ArithmeticMatchesBignumModel) {
  const std::vector<FieldElement> cases = tight_cases();
  for (const FieldElement& a : cases) {
    for (const FieldElement& b : cases) {
      Bn va = field_value(a), vb = field_value(b);
      Bn want(BN_new());
      BN_mod_mul(want.get(), va.get(), vb.get(), P(), bn_ctx());
      EXPECT_TRUE(equals_mod_p(mul(a, b), want.get()));
      BN_mod_add(want.get(), va.get(), vb.get(), P(), bn_ctx());
      EXPECT_TRUE(equals_mod_p(carry(add(a, b)), want.get()));
      BN_mod_sub(want.get(), va.get(), vb.get(), P(), bn_ctx());
      EXPECT_TRUE(equals_mod_p(carry(sub(a, b)), want.get()));
    }
    Bn va = field_value(a);
    Bn want(BN_new());
    BN_mod_sqr(want.get(), va.get(), P(), bn_ctx());
    EXPECT_TRUE(equals_mod_p(square(a), want.get()));
    BN_mod_add(want.get(), want.get(), want.get(), P(), bn_ctx());
    EXPECT_TRUE(equals_mod_p(square_times_two(a), want.get()));
    BN_mod_sub(want.get(), P(), va.get(), P(), bn_ctx());
    EXPECT_TRUE(equals_mod_p(carry(neg(a)), want.get()));
  }
}

TEST(Field, OutputsStayWithinTightBound) {
  // Worst-case inputs for each operation; every output limb must be tight so
  // it can feed the next operation.
  const LooseFieldElement loose_max = loose_limbs(LOOSE_MAX);
  const FieldElement tight_max = tight_limbs(TIGHT_MAX);
  const FieldElement outputs[] = {
      mul(loose_max, loose_max), square(loose_max), square_times_two(tight_max),
      carry(loose_max), carry(add(tight_max, tight_max)), carry(sub(field_constants::ZERO, tight_max)),
  };
  for (const FieldElement& out : outputs) {
    for (std::uint64_t limb : out.v) EXPECT_LE(limb, TIGHT_MAX);
  }
  // Loose-bound inputs must still give the right product.
  Bn v = field_value(loose_max);
  Bn want(BN_new());
  BN_mod_sqr(want.get(), v.get(), P(), bn_ctx());
  EXPECT_TRUE(equals_mod_p(mul(loose_max, loose_max), want.get()));
  EXPECT_TRUE(equals_mod_p(square(loose_max), want.get()));
}

TEST(Field, ToBytesIsCanonical) {
  // Representations at and above p must encode as their value mod p.
  std::vector<FieldElement> cases = tight_cases();
  cases.push_back(FieldElement{{FIELD_LIMB_MASK - 18, FIELD_LIMB_MASK, FIELD_LIMB_MASK,
                                FIELD_LIMB_MASK, FIELD_LIMB_MASK}});  // exactly p
  cases.push_back(carry(add(FieldElement{{FIELD_LIMB_MASK - 18, FIELD_LIMB_MASK, FIELD_LIMB_MASK,
                                          FIELD_LIMB_MASK, FIELD_LIMB_MASK}},
                            field_constants::ONE)));  // p + 1
  for (const FieldElement& a : cases) {
    std::array<std::uint8_t, 32> got;
    to_bytes(a, got);
    EXPECT_EQ(got, le_bytes<32>(field_value(a).get()));
    EXPECT_EQ(got[31] >> 7, 0);
  }
}

TEST(Field, FromBytesIgnoresTopBit) {
  for (int i = 0; i < 8; ++i) {
    std::array<std::uint8_t, 32> bytes = random_bytes32();
    bytes[31] |= 0x80;
    std::array<std::uint8_t, 32> cleared = bytes;
    cleared[31] &= 0x7f;
    const FieldElement a = from_bytes(bytes);
    for (std::uint64_t limb : a.v) EXPECT_LE(limb, FIELD_LIMB_MASK);
    Bn want = bn_le(cleared);
    EXPECT_TRUE(equals_mod_p(a, want.get()));
  }
}

TEST(Field, InvertAndPow22523MatchModel) {
  std::vector<FieldElement> cases = tight_cases();
  for (const FieldElement& a : cases) {
    Bn va = field_value(a);
    Bn want(BN_new());
    if (BN_is_zero(va.get())) {
      BN_zero(want.get());
    } else {
      ASSERT_NE(BN_mod_inverse(want.get(), va.get(), P(), bn_ctx()), nullptr);
    }
    EXPECT_TRUE(equals_mod_p(invert(a), want.get()));
    // (p - 5) / 8 = 2^252 - 3
    Bn e = bn_hex("0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd");
    BN_mod_exp(want.get(), va.get(), e.get(), P(), bn_ctx());
    EXPECT_TRUE(equals_mod_p(pow22523(a), want.get()));
  }
}

TEST(Field, SqrtRatioMatchesModel) {
  std::vector<std::pair<FieldElement, FieldElement>> cases = {
      {field_constants::ZERO, field_constants::ONE},
      {field_constants::ONE, field_constants::ONE},
      {field_constants::ONE, field_constants::ZERO},
      {carry(neg(field_constants::ONE)), field_constants::ONE},  // sqrt(-1) exists
  };
  for (int i = 0; i < 32; ++i) cases.emplace_back(random_field(), random_field());
  for (const auto& [u, v] : cases) {
    Bn vu = field_value(u), vv = field_value(v);
    // Model: u/v is a square iff (u/v)^((p-1)/2) is 0 or 1, with v != 0
    // unless u = 0.
    bool want_square;
    Bn ratio(BN_new());
    if (BN_is_zero(vv.get())) {
      want_square = BN_is_zero(vu.get());
    } else {
      Bn inv(BN_new());
      BN_mod_inverse(inv.get(), vv.get(), P(), bn_ctx());
      BN_mod_mul(ratio.get(), vu.get(), inv.get(), P(), bn_ctx());
      Bn legendre(BN_new()), e(BN_new());
      BN_rshift1(e.get(), P());  // (p - 1) / 2
      BN_mod_exp(legendre.get(), ratio.get(), e.get(), P(), bn_ctx());
      want_square = BN_is_zero(legendre.get()) || BN_is_one(legendre.get());
    }
    FieldElement r;
    const bool got = sqrt_ratio(u, v, &r);
    EXPECT_EQ(got, want_square);
    if (got && !BN_is_zero(vv.get())) {
      Bn vr = field_value(r);
      Bn r2(BN_new());
      BN_mod_sqr(r2.get(), vr.get(), P(), bn_ctx());
      EXPECT_EQ(BN_cmp(r2.get(), ratio.get()), 0);
      EXPECT_EQ(is_negative(r), 0u);
    }
  }
}

TEST(Field, PredicatesAndConditionalOps) {
  const FieldElement p_rep = FieldElement{{FIELD_LIMB_MASK - 18, FIELD_LIMB_MASK, FIELD_LIMB_MASK,
                                           FIELD_LIMB_MASK, FIELD_LIMB_MASK}};
  struct Case {
    FieldElement a;
    std::uint64_t zero, negative;
  };
  const Case cases[] = {
      {field_constants::ZERO, 1, 0},
      {p_rep, 1, 0},                                   // p = 0
      {carry(add(p_rep, field_constants::ONE)), 0, 1},  // p + 1 = 1, odd
      {field_constants::ONE, 0, 1},
      {carry(neg(field_constants::ONE)), 0, 0},  // p - 1 is even
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_zero(c.a), c.zero);
    EXPECT_EQ(is_negative(c.a), c.negative);
  }
  EXPECT_TRUE(equal(p_rep, field_constants::ZERO));
  EXPECT_FALSE(equal(field_constants::ONE, field_constants::ZERO));

  const FieldElement a = random_field(), b = random_field();
  for (std::uint64_t flag : {0u, 1u}) {
    FieldElement moved = a;
    conditional_move(&moved, b, flag);
    EXPECT_TRUE(equal(moved, flag ? b : a));
    FieldElement x = a, y = b;
    conditional_swap(&x, &y, flag);
    EXPECT_TRUE(equal(x, flag ? b : a));
    EXPECT_TRUE(equal(y, flag ? a : b));
  }
}

// ---------------------------------------------------------------------------
// Scalars.

// Boundary and random 64-byte values for reduction: 0, L - 1, L, L + 1,
// 2^256 L, 2^512 - 1 and random.
std::vector<std::array<std::uint8_t, 64>> wide_cases() {
  std::vector<Bn> values;
  values.push_back(bn_word(0));
  Bn l_minus_1(BN_dup(L()));
  BN_sub_word(l_minus_1.get(), 1);
  values.push_back(std::move(l_minus_1));
  values.emplace_back(BN_dup(L()));
  Bn l_plus_1(BN_dup(L()));
  BN_add_word(l_plus_1.get(), 1);
  values.push_back(std::move(l_plus_1));
  Bn l_shifted(BN_new());
  BN_lshift(l_shifted.get(), L(), 256);
  values.push_back(std::move(l_shifted));
  Bn all_ones(BN_new());
  BN_set_bit(all_ones.get(), 512);
  BN_sub_word(all_ones.get(), 1);
  values.push_back(std::move(all_ones));
  std::vector<std::array<std::uint8_t, 64>> out;
  for (const Bn& v : values) out.push_back(le_bytes<64>(v.get()));
  for (int i = 0; i < 32; ++i) {
    std::array<std::uint8_t, 64> r;
    EXPECT_EQ(RAND_bytes(r.data(), 64), 1);
    out.push_back(r);
  }
  return out;
}

TEST(Scalar, ReduceMatchesBignumModel) {
  for (const auto& in : wide_cases()) {
    std::array<std::uint8_t, 32> got;
    scalar_reduce(in, got);
    Bn want = bn_mod(bn_le(in).get(), L());
    EXPECT_EQ(got, le_bytes<32>(want.get()));
  }
}

TEST(Scalar, MulAddMatchesBignumModel) {
  Bn l_minus_1(BN_dup(L()));
  BN_sub_word(l_minus_1.get(), 1);
  Bn max255 = bn_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
  Bn max256 = bn_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
  std::vector<std::array<std::array<std::uint8_t, 32>, 3>> cases = {
      {le_bytes<32>(l_minus_1.get()), le_bytes<32>(l_minus_1.get()), le_bytes<32>(l_minus_1.get())},
      {le_bytes<32>(max255.get()), le_bytes<32>(max256.get()), le_bytes<32>(max256.get())},
      {le_bytes<32>(L()), le_bytes<32>(max255.get()), le_bytes<32>(L())},
      {std::array<std::uint8_t, 32>{}, le_bytes<32>(max256.get()), std::array<std::uint8_t, 32>{}},
  };
  for (int i = 0; i < 32; ++i) {
    std::array<std::uint8_t, 32> a = random_bytes32();
    a[31] &= 0x7f;  // a < 2^255 keeps a b < 2^511 for any b
    cases.push_back({a, random_bytes32(), random_bytes32()});
  }
  for (const auto& [a, b, c] : cases) {
    std::array<std::uint8_t, 32> got;
    scalar_mul_add(a, b, c, got);
    Bn want(BN_new());
    Bn ba = bn_le(a), bb = bn_le(b), bc = bn_le(c);
    BN_mul(want.get(), ba.get(), bb.get(), bn_ctx());
    BN_add(want.get(), want.get(), bc.get());
    Bn reduced = bn_mod(want.get(), L());
    EXPECT_EQ(got, le_bytes<32>(reduced.get()));
  }
}

TEST(Scalar, IsCanonicalIsFullComparisonWithL) {
  struct Case {
    const char* hex;
    bool canonical;
  };
  const Case cases[] = {
      {"0", true},
      {"1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ec", true},   // L - 1
      {"1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed", false},  // L
      {"1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ee", false},  // L + 1
      {"1000000000000000000000000000000000000000000000000000000000000000", true},   // 2^252
      {"1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3", true},     // L >> 8
      {"1000000000000000000000000000000014def9dea2f79cd75812631a5cf5d3ec", false},  // above L in word 1
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scalar_is_canonical(le_bytes<32>(bn_hex(c.hex).get())), c.canonical) << c.hex;
  }
  // S + L for canonical S (the classic malleability) is always rejected.
  for (int i = 0; i < 16; ++i) {
    std::array<std::uint8_t, 64> wide;
    ASSERT_EQ(RAND_bytes(wide.data(), 64), 1);
    std::array<std::uint8_t, 32> s;
    scalar_reduce(wide, s);
    EXPECT_TRUE(scalar_is_canonical(s));
    Bn s_plus_l(BN_new());
    Bn bs = bn_le(s);
    BN_add(s_plus_l.get(), bs.get(), L());
    if (BN_num_bits(s_plus_l.get()) <= 256) {
      EXPECT_FALSE(scalar_is_canonical(le_bytes<32>(s_plus_l.get())));
    }
  }
}

std::vector<std::array<std::uint8_t, 32>> scalar_cases_below_2_255() {
  std::vector<std::array<std::uint8_t, 32>> cases = {
      std::array<std::uint8_t, 32>{},
      le_bytes<32>(bn_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff").get()),
      le_bytes<32>(bn_hex("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ec").get()),
      le_bytes<32>(bn_hex("8888888888888888888888888888888888888888888888888888888888888888").get()),
  };
  cases.back()[31] &= 0x7f;
  for (int i = 0; i < 32; ++i) {
    cases.push_back(random_bytes32());
    cases.back()[31] &= 0x7f;
  }
  return cases;
}

// The split of k checked against BIGNUM: u = v k (mod 8L), v odd and
// positive, both magnitudes below 2^bits <= 253, and short (about 128 bits)
// for all but a few of many random k. Edge k: 0, 1, 2, small values whose
// Euclid ends at once, values near 2^127 and 2^128 (the stopping point),
// (L - 1) / 2 and L - 1. With a random S, half_size_scalars gives the same
// split and w = v S mod L in its two halves.
TEST(Scalar, SplitForVerificationIsShortAndCongruent) {
  Bn eight_l(BN_new());
  BN_lshift(eight_l.get(), L(), 3);
  Bn l_minus_1(BN_dup(L()));
  BN_sub_word(l_minus_1.get(), 1);
  Bn half_l(BN_new());
  BN_rshift1(half_l.get(), l_minus_1.get());
  std::vector<std::array<std::uint8_t, 32>> ks;
  for (std::uint64_t w : {0, 1, 2, 3, 4, 6, 8, 1000, 65536}) ks.push_back(le_bytes<32>(bn_word(w).get()));
  for (int bit : {126, 127, 128, 129, 200, 252}) {
    for (int delta : {-1, 0, 1}) {
      Bn v(BN_new());
      BN_set_bit(v.get(), bit);
      if (delta < 0) BN_sub_word(v.get(), 1);
      if (delta > 0) BN_add_word(v.get(), 1);
      if (BN_cmp(v.get(), L()) < 0) ks.push_back(le_bytes<32>(v.get()));
    }
  }
  ks.push_back(le_bytes<32>(half_l.get()));
  ks.push_back(le_bytes<32>(l_minus_1.get()));
  constexpr int RANDOM = 4000;
  std::mt19937_64 rng(0x5b117);  // fixed, so the count of long splits below is too
  for (int i = 0; i < RANDOM; ++i) {
    std::array<std::uint8_t, 64> wide;
    for (auto& byte : wide) byte = static_cast<std::uint8_t>(rng());
    std::array<std::uint8_t, 32> k;
    scalar_reduce(wide, k);
    ks.push_back(k);
  }
  int long_splits = 0;
  for (std::size_t i = 0; i < ks.size(); ++i) {
    SCOPED_TRACE(i);
    const SplitScalar split = split_for_verification(ks[i]);
    Bn u = bn_le(split.u_magnitude), v = bn_le(split.v);
    ASSERT_GE(split.bits, 1);
    ASSERT_LE(split.bits, 253);
    EXPECT_LE(BN_num_bits(u.get()), split.bits);
    EXPECT_LE(BN_num_bits(v.get()), split.bits);
    EXPECT_TRUE(BN_is_odd(v.get()));
    EXPECT_LT(BN_cmp(v.get(), L()), 0);
    BN_set_negative(u.get(), split.u_negative ? 1 : 0);
    // u - v k = 0 (mod 8L)
    Bn vk(BN_new()), diff(BN_new()), rem(BN_new());
    BN_mul(vk.get(), v.get(), bn_le(ks[i]).get(), bn_ctx());
    BN_sub(diff.get(), u.get(), vk.get());
    BN_nnmod(rem.get(), diff.get(), eight_l.get(), bn_ctx());
    EXPECT_TRUE(BN_is_zero(rem.get()));
    if (i >= ks.size() - RANDOM && split.bits > 133) ++long_splits;

    // With S, the same split and w = v S mod L in two 128-bit halves.
    std::array<std::uint8_t, 64> wide;
    for (auto& byte : wide) byte = static_cast<std::uint8_t>(rng());
    std::array<std::uint8_t, 32> s;
    scalar_reduce(wide, s);
    const HalfSizeScalars scalars = half_size_scalars(ks[i], s);
    EXPECT_TRUE(std::equal(split.u_magnitude, split.u_magnitude + 32, scalars.split.u_magnitude));
    EXPECT_TRUE(std::equal(split.v, split.v + 32, scalars.split.v));
    EXPECT_EQ(scalars.split.u_negative, split.u_negative);
    EXPECT_EQ(scalars.split.bits, split.bits);
    Bn w = bn_le(scalars.w_high), want(BN_new());
    BN_lshift(w.get(), w.get(), 128);
    BN_add(w.get(), w.get(), bn_le(scalars.w_low).get());
    BN_mod_mul(want.get(), v.get(), bn_le(s).get(), L(), bn_ctx());
    EXPECT_EQ(BN_cmp(w.get(), want.get()), 0);
    EXPECT_LE(BN_num_bits(bn_le(scalars.w_low).get()), 128);
  }
  // Over 133 bits happens about twice in 10,000 random k; a split that
  // often fell back to the trivial u = k, v = 1 would show here.
  EXPECT_LE(long_splits, 4);
}

TEST(Scalar, SignedRadix16Recombines) {
  for (const auto& s : scalar_cases_below_2_255()) {
    const std::array<std::int8_t, 64> e = signed_radix16(s);
    for (std::int8_t d : e) {
      EXPECT_GE(d, -8);
      EXPECT_LE(d, 8);
    }
    Bn got = recombine(e, 4), want = bn_le(s);
    EXPECT_EQ(BN_cmp(got.get(), want.get()), 0);
  }
}

TEST(Scalar, WnafRecombinesWithSpacedOddDigits) {
  for (int w : {5, 8}) {
    for (const auto& s : scalar_cases_below_2_255()) {
      const std::array<std::int8_t, 256> naf = wnaf(s, w);
      int last_nonzero = -w;
      for (int i = 0; i < 256; ++i) {
        if (naf[i] == 0) continue;
        EXPECT_NE(naf[i] % 2, 0);
        EXPECT_LT(std::abs(naf[i]), 1 << (w - 1));
        EXPECT_GE(i - last_nonzero, w);
        last_nonzero = i;
      }
      Bn got = recombine(naf, 1), want = bn_le(s);
      EXPECT_EQ(BN_cmp(got.get(), want.get()), 0) << "w=" << w;
    }
  }
}

// ---------------------------------------------------------------------------
// Points.

std::array<std::uint8_t, 32> encoding_of(const ExtendedPoint& p) {
  std::array<std::uint8_t, 32> out;
  encode(to_projective(p), out);
  return out;
}

std::array<std::uint8_t, 32> encoding_of(const ProjectivePoint& p) {
  std::array<std::uint8_t, 32> out;
  encode(p, out);
  return out;
}

std::array<std::uint8_t, 32> scalar_from_word(std::uint64_t w) {
  std::array<std::uint8_t, 32> s{};
  for (int i = 0; i < 8; ++i) s[i] = static_cast<std::uint8_t>(w >> (8 * i));
  return s;
}

// RFC 8032's base point encoding: y = 4/5, x even.
constexpr std::array<std::uint8_t, 32> BASE_ENCODING = {
    0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

TEST(Point, BasePointSatisfiesCurveEquation) {
  const std::optional<AffinePoint> b = decode(BASE_ENCODING);
  ASSERT_TRUE(b.has_value());
  // -x^2 + y^2 = 1 + d x^2 y^2 and y = 4/5.
  const FieldElement xx = square(b->x), yy = square(b->y);
  EXPECT_TRUE(equal(carry(sub(yy, xx)),
                    carry(add(field_constants::ONE, mul(field_constants::D, mul(xx, yy))))));
  EXPECT_TRUE(equal(mul(b->y, FieldElement{{5, 0, 0, 0, 0}}), FieldElement{{4, 0, 0, 0, 0}}));
  EXPECT_EQ(encoding_of(mul_base(scalar_from_word(1))), BASE_ENCODING);
}

TEST(Point, MulBaseMatchesRepeatedAddition) {
  const ExtendedPoint b = to_extended(*decode(BASE_ENCODING));
  const CachedPoint b_cached = to_cached(b);
  ExtendedPoint sum = identity_extended();
  for (std::uint64_t k = 0; k <= 40; ++k) {
    EXPECT_EQ(encoding_of(mul_base(scalar_from_word(k))), encoding_of(sum)) << k;
    sum = to_extended(add(sum, b_cached));
  }
}

TEST(Point, AdditionFormsAgree) {
  const AffinePoint p = to_affine(mul_base(scalar_from_word(12345)));
  const AffinePoint q = to_affine(mul_base(scalar_from_word(678)));
  const ExtendedPoint pe = to_extended(p);
  const std::array<std::uint8_t, 32> sum = encoding_of(mul_base(scalar_from_word(12345 + 678)));
  const std::array<std::uint8_t, 32> diff = encoding_of(mul_base(scalar_from_word(12345 - 678)));
  EXPECT_EQ(encoding_of(to_projective(add(pe, to_cached(to_extended(q))))), sum);
  EXPECT_EQ(encoding_of(to_projective(add(pe, to_niels(q)))), sum);
  EXPECT_EQ(encoding_of(to_projective(sub(pe, to_niels(q)))), diff);
  EXPECT_EQ(encoding_of(to_projective(sub(pe, to_cached(to_extended(q))))), diff);
  EXPECT_EQ(encoding_of(to_projective(add(pe, negate(to_niels(q))))), diff);
  EXPECT_EQ(encoding_of(to_projective(add(to_extended(negate(q)), to_niels(p)))), diff);
  EXPECT_EQ(encoding_of(to_projective(double_point(to_projective(pe)))),
            encoding_of(mul_base(scalar_from_word(2 * 12345))));
}

TEST(Point, DoubleScalarMatchesMulBase) {
  // [a]B + [b]([c]B) must equal [(a + b c) mod L]B.
  for (int i = 0; i < 16; ++i) {
    std::array<std::uint8_t, 64> wide;
    std::array<std::uint8_t, 32> a, b, c, combined;
    for (auto* s : {&a, &b, &c}) {
      ASSERT_EQ(RAND_bytes(wide.data(), 64), 1);
      scalar_reduce(wide, *s);
    }
    scalar_mul_add(b, c, a, combined);
    const AffinePoint p = to_affine(mul_base(c));
    EXPECT_EQ(encoding_of(double_mul_base_vartime(a, p, b)), encoding_of(mul_base(combined)));
  }
  // Zero scalars on either side.
  const std::array<std::uint8_t, 32> zero{}, five = scalar_from_word(5);
  const AffinePoint p = to_affine(mul_base(scalar_from_word(7)));
  EXPECT_EQ(encoding_of(double_mul_base_vartime(zero, p, five)),
            encoding_of(mul_base(scalar_from_word(35))));
  EXPECT_EQ(encoding_of(double_mul_base_vartime(five, p, zero)),
            encoding_of(mul_base(five)));
  EXPECT_EQ(encoding_of(double_mul_base_vartime(zero, p, zero)),
            encoding_of(identity_projective()));
}

TEST(Point, QuadMulMatchesMulBase) {
  // [a_low]B + [a_high](2^128 B) + [b]([c]B) + [d]([e]B) must equal
  // [(a_low + 2^128 a_high + b c + d e) mod L]B; halves of 128 bits (the
  // verifier's w) and longer ones, and zero scalars.
  std::array<std::uint8_t, 32> two_128{};
  two_128[16] = 1;
  const std::array<std::uint8_t, 32> zero{};
  for (int i = 0; i < 16; ++i) {
    std::array<std::uint8_t, 64> wide;
    std::array<std::uint8_t, 32> low, high, b, c, d, e;
    for (auto* s : {&low, &high, &b, &c, &d, &e}) {
      ASSERT_EQ(RAND_bytes(wide.data(), 64), 1);
      scalar_reduce(wide, *s);
    }
    if (i % 2 == 0) {
      std::fill(low.begin() + 16, low.end(), 0);
      std::fill(high.begin() + 16, high.end(), 0);
    }
    if (i == 3) b = zero;
    if (i == 5) low = zero;
    std::array<std::uint8_t, 32> combined;
    scalar_mul_add(high, two_128, low, combined);
    scalar_mul_add(b, c, combined, combined);
    scalar_mul_add(d, e, combined, combined);
    const AffinePoint p = to_affine(mul_base(c)), q = to_affine(mul_base(e));
    EXPECT_EQ(encoding_of(quad_mul_vartime(low, high, p, b, q, d)), encoding_of(mul_base(combined)));
  }
  const AffinePoint p = to_affine(mul_base(scalar_from_word(7)));
  EXPECT_EQ(encoding_of(quad_mul_vartime(zero, zero, p, zero, p, zero)), encoding_of(identity_projective()));
}

TEST(Point, EncodeDecodeRoundTrip) {
  for (int i = 0; i < 16; ++i) {
    std::array<std::uint8_t, 32> s = random_bytes32();
    s[31] &= 0x7f;
    const AffinePoint p = to_affine(mul_base(s));
    std::array<std::uint8_t, 32> bytes;
    encode(p, bytes);
    EXPECT_EQ(bytes, encoding_of(mul_base(s)));
    const std::optional<AffinePoint> back = decode(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(equal(back->x, p.x));
    EXPECT_TRUE(equal(back->y, p.y));
  }
}

// y as 32 little-endian bytes with the sign bit chosen.
std::array<std::uint8_t, 32> y_encoding(const BIGNUM* y, bool sign) {
  std::array<std::uint8_t, 32> b = le_bytes<32>(y);
  if (sign) b[31] |= 0x80;
  return b;
}

TEST(Point, DecodeLeniencies) {
  Bn p_plus_1(BN_dup(P()));
  BN_add_word(p_plus_1.get(), 1);
  Bn one = bn_word(1), zero = bn_word(0);
  Bn p_minus_1(BN_dup(P()));
  BN_sub_word(p_minus_1.get(), 1);

  // y >= p is reduced: p decodes as y = 0, p + 1 as y = 1.
  const auto from_p = decode(y_encoding(P(), false));
  const auto from_zero = decode(y_encoding(zero.get(), false));
  ASSERT_TRUE(from_p && from_zero);
  EXPECT_TRUE(equal(from_p->x, from_zero->x));
  EXPECT_TRUE(equal(from_p->y, from_zero->y));
  const auto from_p1 = decode(y_encoding(p_plus_1.get(), false));
  ASSERT_TRUE(from_p1);
  EXPECT_TRUE(equal(from_p1->y, field_constants::ONE));

  // x = 0 with the sign bit set is taken as x = 0: y = 1 and y = -1.
  for (const BIGNUM* y : {one.get(), p_minus_1.get(), p_plus_1.get()}) {
    const auto plain = decode(y_encoding(y, false));
    const auto signed_zero = decode(y_encoding(y, true));
    ASSERT_TRUE(plain && signed_zero);
    EXPECT_EQ(is_zero(signed_zero->x), 1u);
    EXPECT_TRUE(equal(signed_zero->y, plain->y));
  }

  // The sign bit selects the parity of x otherwise.
  const auto b_neg = decode(y_encoding(bn_le(BASE_ENCODING).get(), true));
  const auto b = decode(BASE_ENCODING);
  ASSERT_TRUE(b && b_neg);
  EXPECT_EQ(is_negative(b->x), 0u);
  EXPECT_EQ(is_negative(b_neg->x), 1u);
  EXPECT_TRUE(equal(carry(neg(b->x)), b_neg->x));
}

TEST(Point, DecodeAcceptsExactlyTheCurvePoints) {
  // For small y, decode succeeds iff (y^2 - 1) / (d y^2 + 1) is a square,
  // decided by the BIGNUM model.
  Bn d(BN_new());
  {
    Bn num = bn_word(121665), den = bn_word(121666), inv(BN_new());
    BN_mod_inverse(inv.get(), den.get(), P(), bn_ctx());
    BN_mod_mul(d.get(), num.get(), inv.get(), P(), bn_ctx());
    BN_mod_sub(d.get(), P(), d.get(), P(), bn_ctx());
  }
  Bn half(BN_new());
  BN_rshift1(half.get(), P());
  int rejected = 0;
  for (std::uint64_t y = 0; y < 64; ++y) {
    Bn by = bn_word(y), yy(BN_new()), u(BN_new()), v(BN_new()), inv(BN_new()), ratio(BN_new()),
       legendre(BN_new());
    BN_mod_sqr(yy.get(), by.get(), P(), bn_ctx());
    BN_mod_sub(u.get(), yy.get(), BN_value_one(), P(), bn_ctx());
    BN_mod_mul(v.get(), d.get(), yy.get(), P(), bn_ctx());
    BN_mod_add(v.get(), v.get(), BN_value_one(), P(), bn_ctx());
    BN_mod_inverse(inv.get(), v.get(), P(), bn_ctx());
    BN_mod_mul(ratio.get(), u.get(), inv.get(), P(), bn_ctx());
    BN_mod_exp(legendre.get(), ratio.get(), half.get(), P(), bn_ctx());
    const bool on_curve = BN_is_zero(legendre.get()) || BN_is_one(legendre.get());
    const auto decoded = decode(y_encoding(by.get(), false));
    EXPECT_EQ(decoded.has_value(), on_curve) << "y=" << y;
    if (!on_curve) ++rejected;
    if (decoded) {
      // The decoded x satisfies x^2 = ratio.
      Bn x = field_value(decoded->x), x2(BN_new());
      BN_mod_sqr(x2.get(), x.get(), P(), bn_ctx());
      EXPECT_EQ(BN_cmp(x2.get(), ratio.get()), 0) << "y=" << y;
    }
  }
  EXPECT_GT(rejected, 0);  // the range must exercise the rejection path
}

}  // namespace
}  // namespace torvel::ed25519::backend::arith
