// The verification and arithmetic paths random signatures almost never take,
// driven by tables of directed inputs (rare_path_cases.h) and checked
// against OpenSSL BIGNUM and OpenSSL's verdicts:
//  - the split of k into half-size scalars for k whose Euclid ends on a
//    trivial split, on the next-row candidate (tried and not tried), on a
//    chosen short row, or with u at 252 bits; then the portable half-size
//    check on those very scalars with a correct and a wrong R;
//  - arith::decode_strict on every encoding of y + p (y in 0..18, the
//    only ones at or above p) and on y itself, with both sign bits; then
//    every backend's batch verification of signatures whose R is such an
//    encoding (valid ones for the small-order points y = 0 and y = 1, by
//    keys that carry the matching torsion, and the same signatures made
//    again on the non-canonical spelling of R, which a lenient decoder would
//    accept), and of honest signatures with R replaced by another point's
//    encoding;
//  - the portable group law on coordinates whose limbs sit at the tight
//    bound, against the same formulas evaluated with BIGNUM.
// The vector backends' side of these paths is test_vector_rare_paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/common/scalar_split.h"
#include "crypto/ed25519/backend/common/sha512.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "crypto/ed25519/batch.h"
#include "crypto/ed25519/ed25519.h"
#include "rare_path_cases.h"
#include "reference/bignum.h"
#include "reference/hex.h"
#include "reference/openssl_ed25519.h"

namespace torvel::ed25519::backend {
namespace {

using namespace arith;
using portable::mul_base;
using rare_cases::Bytes32;
using reference::Bn;

Bytes32 encoding_of(const ProjectivePoint& p) {
  Bytes32 out;
  encode(p, out);
  return out;
}

Bytes32 encoding_of(const ExtendedPoint& p) { return encoding_of(to_projective(p)); }

Bytes32 random_scalar(std::mt19937_64& rng) {
  std::array<std::uint8_t, 64> wide;
  for (auto& b : wide) b = static_cast<std::uint8_t>(rng());
  Bytes32 s;
  scalar_reduce(wide, s);
  return s;
}

// The base point B.
ExtendedPoint base_point() {
  Bytes32 one{};
  one[0] = 1;
  return mul_base(one);
}

// a + b as points (the identity when either is it).
ExtendedPoint sum(const ExtendedPoint& a, const ExtendedPoint& b) { return to_extended(add(a, to_cached(b))); }

// ---------------------------------------------------------------------------
// The split of directed k.

// Every split case against BIGNUM: u = v k (mod 8L), v odd and in (0, L),
// |u| and v below 2^bits, bits at most 253; and the split the case's
// derivation (rare_path_cases.h) names. half_size_scalars gives the same
// split and w = v S mod L in its halves.
TEST(SplitEdges, MatchTheirDerivationAndBignum) {
  const Bn eight_l = rare_cases::eight_l();
  std::mt19937_64 rng(0x5b1e);
  int trivial = 0, next_row = 0, exact = 0;
  for (const rare_cases::SplitCase& c : rare_cases::split_cases()) {
    SCOPED_TRACE(c.name + ", k = " + reference::to_hex(c.k));
    const SplitScalar split = split_for_verification(c.k);
    Bn u = reference::bn_le(split.u_magnitude), v = reference::bn_le(split.v), k = reference::bn_le(c.k);
    ASSERT_LE(split.bits, 253);
    EXPECT_LE(BN_num_bits(u.get()), split.bits);
    EXPECT_LE(BN_num_bits(v.get()), split.bits);
    EXPECT_TRUE(BN_is_odd(v.get()));
    EXPECT_LT(BN_cmp(v.get(), reference::L()), 0);
    BN_set_negative(u.get(), split.u_negative ? 1 : 0);
    Bn vk = reference::bn_new(), difference = reference::bn_new();
    BN_mul(vk.get(), v.get(), k.get(), reference::bn_ctx());
    BN_sub(difference.get(), u.get(), vk.get());
    EXPECT_TRUE(BN_is_zero(reference::bn_mod(difference.get(), eight_l.get()).get())) << "u != v k (mod 8L)";

    const Bytes32 u_bytes = std::to_array(split.u_magnitude), v_bytes = std::to_array(split.v);
    switch (c.shape) {
      case rare_cases::SplitShape::trivial:
        ++trivial;
        EXPECT_EQ(u_bytes, c.k);
        EXPECT_FALSE(split.u_negative);
        EXPECT_TRUE(BN_is_one(v.get()));
        EXPECT_EQ(split.bits, 253);
        break;
      case rare_cases::SplitShape::at_most_bits:
        ++next_row;
        EXPECT_LE(split.bits, c.bits);
        break;
      case rare_cases::SplitShape::exact:
        ++exact;
        EXPECT_EQ(reference::to_hex(u_bytes), reference::to_hex(c.u_magnitude));
        EXPECT_EQ(split.u_negative, c.u_negative);
        EXPECT_EQ(reference::to_hex(v_bytes), reference::to_hex(c.v));
        EXPECT_EQ(split.bits, c.bits);
        break;
    }

    const Bytes32 s = random_scalar(rng);
    const HalfSizeScalars scalars = half_size_scalars(c.k, s);
    EXPECT_EQ(std::to_array(scalars.split.u_magnitude), u_bytes);
    EXPECT_EQ(std::to_array(scalars.split.v), v_bytes);
    Bn w = reference::bn_le(scalars.w_high), want = reference::bn_new();
    BN_lshift(w.get(), w.get(), 128);
    BN_add(w.get(), w.get(), reference::bn_le(scalars.w_low).get());
    BN_mod_mul(want.get(), v.get(), reference::bn_le(s).get(), reference::L(), reference::bn_ctx());
    EXPECT_EQ(BN_cmp(w.get(), want.get()), 0);
  }
  EXPECT_GE(trivial, 3);
  EXPECT_GE(next_row, 3);
  EXPECT_GE(exact, 4);
}

// The portable verifier's half-size check, [w]B - [u]A - [v]R = O with the
// split of each directed k (verify.cc does this after hashing k, so only
// the hash could pick these k there): the identity for R = [S]B - [k]A, and
// not for R + B, another point's encoding.
TEST(SplitEdges, HalfSizeCheckAcceptsTheRightRAndRejectsAnother) {
  std::mt19937_64 rng(0xc4ec);
  const ExtendedPoint base = base_point();
  for (const rare_cases::SplitCase& c : rare_cases::split_cases()) {
    SCOPED_TRACE(c.name);
    const AffinePoint key = to_affine(mul_base(random_scalar(rng)));
    const Bytes32 s = random_scalar(rng);
    const ProjectivePoint r = portable::double_mul_base_vartime(s, negate(key), c.k);
    const ExtendedPoint r_extended = to_extended(*decode_strict(encoding_of(r)));
    for (const bool right : {true, false}) {
      const Bytes32 r_bytes = right ? encoding_of(r) : encoding_of(sum(r_extended, base));
      const std::optional<AffinePoint> r_point = decode_strict(r_bytes);
      ASSERT_TRUE(r_point);
      const HalfSizeScalars scalars = half_size_scalars(c.k, s);
      const AffinePoint a_term = scalars.split.u_negative ? key : negate(key);
      const ProjectivePoint total = portable::quad_mul_vartime(scalars.w_low, scalars.w_high, a_term,
                                                               scalars.split.u_magnitude, negate(*r_point),
                                                               scalars.split.v);
      EXPECT_EQ(is_zero(total.X) != 0 && equal(total.Y, total.Z), right) << (right ? "right R" : "wrong R");
    }
  }
}

// ---------------------------------------------------------------------------
// Strict decoding of y + p and y, y in 0..18.

// d = -121665 / 121666 and the ratio (y^2 - 1) / (d y^2 + 1) whose square
// roots are a point's x, in BIGNUM.
Bn curve_ratio(const BIGNUM* y) {
  Bn d = reference::bn_new(), inverse = reference::bn_new(), yy = reference::bn_new(), u = reference::bn_new(),
     v = reference::bn_new();
  const Bn num = reference::bn_word(121665), den = reference::bn_word(121666);
  BN_mod_inverse(inverse.get(), den.get(), reference::P(), reference::bn_ctx());
  BN_mod_mul(d.get(), num.get(), inverse.get(), reference::P(), reference::bn_ctx());
  BN_mod_sub(d.get(), reference::P(), d.get(), reference::P(), reference::bn_ctx());
  BN_mod_sqr(yy.get(), y, reference::P(), reference::bn_ctx());
  BN_mod_sub(u.get(), yy.get(), BN_value_one(), reference::P(), reference::bn_ctx());
  BN_mod_mul(v.get(), d.get(), yy.get(), reference::P(), reference::bn_ctx());
  BN_mod_add(v.get(), v.get(), BN_value_one(), reference::P(), reference::bn_ctx());
  BN_mod_inverse(inverse.get(), v.get(), reference::P(), reference::bn_ctx());
  Bn ratio = reference::bn_new();
  BN_mod_mul(ratio.get(), u.get(), inverse.get(), reference::P(), reference::bn_ctx());
  return ratio;
}

bool is_square(const BIGNUM* a) {
  Bn half = reference::bn_new(), legendre = reference::bn_new();
  BN_rshift1(half.get(), reference::P());
  BN_mod_exp(legendre.get(), a, half.get(), reference::P(), reference::bn_ctx());
  return BN_is_zero(legendre.get()) || BN_is_one(legendre.get());
}

// Every y + p is rejected with either sign bit, though the lenient decode
// takes it wherever y has a point (as the same point). Every canonical y
// decodes exactly when the ratio is a square (BIGNUM), except x = 0 (y = 1)
// with the sign bit set; a decoded point has x^2 = the ratio, x's parity
// the sign bit, and encodes back to the same bytes.
TEST(DecodeStrict, RejectsEveryEncodingAtOrAbovePAndTakesCanonicalOnesAsStated) {
  int points = 0, non_squares = 0;
  for (unsigned y = 0; y <= 18; ++y) {
    const Bn y_value = reference::bn_word(y);
    Bn y_plus_p = reference::bn_new();
    BN_add(y_plus_p.get(), y_value.get(), reference::P());
    const Bn ratio = curve_ratio(y_value.get());
    const bool square = is_square(ratio.get());
    non_squares += square ? 0 : 1;
    for (const bool sign : {false, true}) {
      SCOPED_TRACE("y = " + std::to_string(y) + (sign ? ", sign bit set" : ""));
      const Bytes32 above = rare_cases::y_encoding(y_plus_p.get(), sign);
      const Bytes32 canonical = rare_cases::y_encoding(y_value.get(), sign);
      EXPECT_FALSE(decode_strict(above));
      EXPECT_FALSE(canonical_y(above));
      const std::optional<AffinePoint> lenient = decode(above);
      EXPECT_EQ(lenient.has_value(), square);

      const std::optional<FieldElement> y_only = canonical_y(canonical);
      ASSERT_TRUE(y_only);
      EXPECT_EQ(BN_cmp(reference::field_value(*y_only).get(), y_value.get()), 0);
      const std::optional<AffinePoint> point = decode_strict(canonical);
      const bool x_zero = BN_is_zero(ratio.get());
      EXPECT_EQ(point.has_value(), square && !(x_zero && sign));
      if (!point) continue;
      ++points;
      const Bn x = reference::field_value(point->x);
      Bn xx = reference::bn_new();
      BN_mod_sqr(xx.get(), x.get(), reference::P(), reference::bn_ctx());
      EXPECT_EQ(BN_cmp(xx.get(), ratio.get()), 0);
      EXPECT_EQ(BN_is_odd(x.get()) != 0, sign);
      EXPECT_EQ(BN_cmp(reference::field_value(point->y).get(), y_value.get()), 0);
      Bytes32 back;
      encode(*point, back);
      EXPECT_EQ(back, canonical);
      if (lenient) {  // the same point, spelled y + p
        EXPECT_TRUE(equal(lenient->x, point->x));
        EXPECT_TRUE(equal(lenient->y, point->y));
      }
    }
  }
  // Both outcomes occur among the 19 values.
  EXPECT_GT(points, 4);
  EXPECT_GT(non_squares, 4);
}

// ---------------------------------------------------------------------------
// Every backend's batch verification on these encodings of R.

struct SignedMessage {
  std::string name;
  Bytes32 key_encoding;
  std::vector<std::uint8_t> message;
  Signature signature;
  bool valid;  // the verdict every backend and OpenSSL must give
};

// SHA-512(R || A || M) mod L, by OpenSSL's SHA-512 and BIGNUM.
Bn challenge(const Bytes32& r, const Bytes32& a, std::span<const std::uint8_t> message) {
  std::uint8_t digest[64];
  EXPECT_TRUE(sha512({r, a, message}, digest));
  return reference::bn_mod(reference::bn_le(digest).get(), reference::L());
}

// The order of a point of small order (1, 2 or 4 here), by doublings.
unsigned small_order(const AffinePoint& point) {
  ExtendedPoint p = to_extended(point);
  for (unsigned order = 1; order <= 8; order *= 2) {
    if (encoding_of(p) == encoding_of(identity_extended())) return order;
    p = to_extended(double_point(to_projective(p)));
  }
  return 0;  // not of small order
}

// A signature with R spelled `r_encoding`, which the lenient decode takes as
// the small-order point T: by the key A = [a]B - T with S = k a mod L, so
// [S]B - [k]A = [k]T, which is T once k = 1 (mod T's order); the message is
// counted up until it is. `valid` tells whether `r_encoding` is T's own
// encoding.
SignedMessage small_order_signature(const std::string& name, const Bytes32& r_encoding, bool valid,
                                    std::mt19937_64& rng) {
  const AffinePoint t = *decode(r_encoding);
  const unsigned order = small_order(t);
  EXPECT_NE(order, 0u);
  const Bytes32 a = random_scalar(rng);
  const ExtendedPoint key_point = sum(mul_base(a), to_extended(negate(t)));
  SignedMessage m{name, encoding_of(key_point), {0x5a, 0, 0, 0}, {}, valid};
  Bn k;
  for (std::uint32_t counter = 0;; ++counter) {
    for (int b = 0; b < 4; ++b) m.message[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(counter >> (8 * b));
    k = challenge(r_encoding, m.key_encoding, m.message);
    if (BN_mod_word(k.get(), order) == 1 % order) break;
  }
  Bn s = reference::bn_new();
  BN_mod_mul(s.get(), k.get(), reference::bn_le(a).get(), reference::L(), reference::bn_ctx());
  const Bytes32 s_bytes = reference::le_bytes<32>(s.get());
  std::copy(r_encoding.begin(), r_encoding.end(), m.signature.begin());
  std::copy(s_bytes.begin(), s_bytes.end(), m.signature.begin() + 32);
  // The equation holds for the point the lenient decode gives, whatever the
  // spelling: only strict decoding can tell the two spellings apart.
  const ProjectivePoint r_prime = portable::double_mul_base_vartime(
      s_bytes, negate(PublicKey::from_bytes(m.key_encoding)->point()), reference::le_bytes<32>(k.get()));
  EXPECT_EQ(encoding_of(r_prime), encoding_of(to_extended(t))) << name;
  return m;
}

// The table: for y in 0..18 and both sign bits, R = y and R = y + p. The
// small-order points (y = 1, the identity; y = 0, the two points of order
// 4) get signatures valid for their canonical R and remade on y + p; every
// other spelling gets a random key and S. Then honest signatures, each also
// with R replaced by the encoding of R + B.
std::vector<SignedMessage> r_encoding_cases() {
  std::mt19937_64 rng(0xdec0de);
  std::vector<SignedMessage> cases;
  for (unsigned y = 0; y <= 18; ++y) {
    const Bn y_value = reference::bn_word(y);
    Bn y_plus_p = reference::bn_new();
    BN_add(y_plus_p.get(), y_value.get(), reference::P());
    for (const bool sign : {false, true}) {
      for (const bool above : {false, true}) {
        const std::string name = "R = y " + std::string(above ? "+ p " : "") + "for y = " + std::to_string(y) +
                                 (sign ? ", sign bit set" : "");
        const Bytes32 r = rare_cases::y_encoding(above ? y_plus_p.get() : y_value.get(), sign);
        const std::optional<AffinePoint> lenient = decode(r);
        if (lenient && small_order(*lenient) != 0) {
          // Canonical: y below p, and no sign bit on x = 0 (of y in 0..18,
          // only y = 1 has x = 0).
          cases.push_back(small_order_signature(name, r, !above && !(y == 1 && sign), rng));
          continue;
        }
        SignedMessage m{name, encoding_of(mul_base(random_scalar(rng))), {1, 2, 3}, {}, false};
        const Bytes32 s = random_scalar(rng);
        std::copy(r.begin(), r.end(), m.signature.begin());
        std::copy(s.begin(), s.end(), m.signature.begin() + 32);
        cases.push_back(m);
      }
    }
  }
  const ExtendedPoint base = base_point();
  for (int i = 0; i < 4; ++i) {
    Seed seed;
    for (auto& b : seed) b = static_cast<std::uint8_t>(rng());
    const SigningKey key = std::get<SigningKey>(SigningKey::from_secret(seed));
    SignedMessage m{"honest " + std::to_string(i), key.public_key().encoding(), std::vector<std::uint8_t>(7 * i, 9),
                    {}, true};
    m.signature = std::get<Signature>(key.sign(m.message));
    cases.push_back(m);
    const Bytes32 other = encoding_of(sum(to_extended(*decode_strict(std::span(m.signature).first<32>())), base));
    std::copy(other.begin(), other.end(), m.signature.begin());
    m.name += " with R + B for R";
    m.valid = false;
    cases.push_back(m);
  }
  return cases;
}

// Every backend this CPU runs, through the dispatch, on the whole table at
// once: each verdict the case's, and OpenSSL's.
TEST(RareREncodings, EveryBackendGivesTheExpectedVerdictsAndOpenSslsToo) {
  const std::vector<SignedMessage> cases = r_encoding_cases();
  std::vector<PublicKey> keys;
  for (const SignedMessage& m : cases) {
    const std::optional<PublicKey> key = PublicKey::from_bytes(m.key_encoding);
    ASSERT_TRUE(key) << m.name;
    keys.push_back(*key);
  }
  std::vector<VerifyRequest> requests;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    requests.push_back(verify_request(keys[i], cases[i].message, cases[i].signature));
  }
  int valid = 0;
  for (const SignedMessage& m : cases) {
    valid += m.valid ? 1 : 0;
    EXPECT_EQ(reference::openssl_verify(m.key_encoding, m.message, m.signature), m.valid) << m.name;
  }
  EXPECT_GE(valid, 3 + 4);  // the identity, the two points of order 4, the honest ones
  for (const Backend backend : BUILT_BACKENDS) {
    if (!supported(backend)) continue;
    SCOPED_TRACE(backend_name(backend));
    std::unique_ptr<bool[]> verdicts(new bool[cases.size()]);
    verify_batch(backend, requests, std::span(verdicts.get(), cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(verdicts[i], cases[i].valid) << cases[i].name;
  }
}

// ---------------------------------------------------------------------------
// The portable group law at the tight bound.

constexpr std::uint64_t TIGHT_MAX = (std::uint64_t{1} << 51) + (std::uint64_t{1} << 18) - 1;

// Field elements at and near the tight bound: every limb at it, alternate
// limbs at it, all but limb 0 at it, every limb at 2^51 - 1 (2^255 - 1,
// above p), and a random tight one.
std::vector<FieldElement> tight_extremes(std::mt19937_64& rng) {
  FieldElement random;
  for (auto& limb : random.v) limb = rng() % (TIGHT_MAX + 1);
  return {FieldElement{{TIGHT_MAX, TIGHT_MAX, TIGHT_MAX, TIGHT_MAX, TIGHT_MAX}},
          FieldElement{{TIGHT_MAX, 0, TIGHT_MAX, 0, TIGHT_MAX}},
          FieldElement{{0, TIGHT_MAX, TIGHT_MAX, TIGHT_MAX, TIGHT_MAX}},
          FieldElement{{FIELD_LIMB_MASK, FIELD_LIMB_MASK, FIELD_LIMB_MASK, FIELD_LIMB_MASK, FIELD_LIMB_MASK}},
          random};
}

// BIGNUM arithmetic mod p for the formulas.
struct ModP {
  static Bn of(const LooseFieldElement& a) { return reference::field_value(a); }
  static Bn add(const Bn& a, const Bn& b) {
    Bn r = reference::bn_new();
    BN_mod_add(r.get(), a.get(), b.get(), reference::P(), reference::bn_ctx());
    return r;
  }
  static Bn sub(const Bn& a, const Bn& b) {
    Bn r = reference::bn_new();
    BN_mod_sub(r.get(), a.get(), b.get(), reference::P(), reference::bn_ctx());
    return r;
  }
  static Bn mul(const Bn& a, const Bn& b) {
    Bn r = reference::bn_new();
    BN_mod_mul(r.get(), a.get(), b.get(), reference::P(), reference::bn_ctx());
    return r;
  }
};

// A completed point's four coordinates as BIGNUM values.
struct CompletedValues {
  Bn X, Y, Z, T;
};

bool same(const LooseFieldElement& got, const Bn& want) {
  return BN_cmp(reference::field_value(got).get(), want.get()) == 0;
}

// Each coordinate of `got` equals the BIGNUM value, and so do its
// projective and extended forms (3 and 4 products of them).
void expect_completed(const CompletedPoint& got, const CompletedValues& want, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_TRUE(same(got.X, want.X));
  EXPECT_TRUE(same(got.Y, want.Y));
  EXPECT_TRUE(same(got.Z, want.Z));
  EXPECT_TRUE(same(got.T, want.T));
  const ExtendedPoint e = to_extended(got);
  EXPECT_TRUE(same(e.X, ModP::mul(want.X, want.T)));
  EXPECT_TRUE(same(e.Y, ModP::mul(want.Y, want.Z)));
  EXPECT_TRUE(same(e.Z, ModP::mul(want.Z, want.T)));
  EXPECT_TRUE(same(e.T, ModP::mul(want.X, want.Y)));
  const ProjectivePoint p = to_projective(got);
  EXPECT_TRUE(same(p.X, ModP::mul(want.X, want.T)));
  EXPECT_TRUE(same(p.Y, ModP::mul(want.Y, want.Z)));
  EXPECT_TRUE(same(p.Z, ModP::mul(want.Z, want.T)));
}

// The doubling and the four additions (cached and niels operands, each
// sign) on coordinates drawn from tight_extremes in every rotation, the
// operands' members included, against the formulas of point.h in BIGNUM.
// The points are not on the curve; the formulas are identities of field
// arithmetic all the same.
TEST(PortablePoint, GroupLawAtTheTightBoundMatchesTheFormulasInBignum) {
  std::mt19937_64 rng(0x7197);
  const std::vector<FieldElement> values = tight_extremes(rng);
  const std::size_t n = values.size();
  using M = ModP;
  for (std::size_t shift = 0; shift < n; ++shift) {
    SCOPED_TRACE("rotation " + std::to_string(shift));
    const auto value = [&](std::size_t i) { return values[(i + shift) % n]; };
    const ExtendedPoint p{value(0), value(1), value(2), value(3)};
    const CachedPoint cached{value(1), value(2), value(3), value(4)};
    const NielsPoint niels{value(2), value(3), value(4)};
    const Bn X = M::of(p.X), Y = M::of(p.Y), Z = M::of(p.Z), T = M::of(p.T);

    // 2p: X' = (X + Y)^2 - (Y^2 + X^2), Y' = Y^2 + X^2, Z' = Y^2 - X^2,
    // T' = 2Z^2 - (Y^2 - X^2).
    const Bn xx = M::mul(X, X), yy = M::mul(Y, Y), zz2 = M::add(M::mul(Z, Z), M::mul(Z, Z));
    const Bn x_plus_y = M::add(X, Y);
    // p +- q: a = (Y + X)(y + x), b = (Y - X)(y - x) (the two swapped for
    // -q), c = T 2dt, d = Z 2z (2Z for a niels q); sum ((a - b) : (d + c)),
    // ((a + b) : (d - c)), Z and T exchanged for -q.
    const auto addition = [&](const Bn& ypx, const Bn& ymx, const Bn& c, const Bn& d, bool minus) {
      const Bn a = M::mul(M::add(Y, X), minus ? ymx : ypx), b = M::mul(M::sub(Y, X), minus ? ypx : ymx);
      return CompletedValues{M::sub(a, b), M::add(a, b), minus ? M::sub(d, c) : M::add(d, c),
                             minus ? M::add(d, c) : M::sub(d, c)};
    };
    const Bn cached_ypx = M::of(cached.y_plus_x), cached_ymx = M::of(cached.y_minus_x);
    const Bn c_cached = M::mul(T, M::of(cached.t2d)), d_cached = M::mul(Z, M::of(cached.z2));
    const Bn niels_ypx = M::of(niels.y_plus_x), niels_ymx = M::of(niels.y_minus_x);
    const Bn c_niels = M::mul(T, M::of(niels.xy2d)), d_niels = M::add(Z, Z);
    struct Operation {
      const char* name;
      CompletedPoint got;
      CompletedValues want;
    };
    const Operation operations[] = {
        {"double", double_point(to_projective(p)),
         {M::sub(M::mul(x_plus_y, x_plus_y), M::add(yy, xx)), M::add(yy, xx), M::sub(yy, xx),
          M::sub(zz2, M::sub(yy, xx))}},
        {"add cached", add(p, cached), addition(cached_ypx, cached_ymx, c_cached, d_cached, false)},
        {"sub cached", sub(p, cached), addition(cached_ypx, cached_ymx, c_cached, d_cached, true)},
        {"add niels", add(p, niels), addition(niels_ypx, niels_ymx, c_niels, d_niels, false)},
        {"sub niels", sub(p, niels), addition(niels_ypx, niels_ymx, c_niels, d_niels, true)},
    };
    for (const Operation& operation : operations) expect_completed(operation.got, operation.want, operation.name);

    // The conversions into the operand forms.
    const CachedPoint to_c = to_cached(p);
    EXPECT_TRUE(same(to_c.y_plus_x, M::add(Y, X)));
    EXPECT_TRUE(same(to_c.y_minus_x, M::sub(Y, X)));
    EXPECT_TRUE(same(to_c.z2, M::add(Z, Z)));
    EXPECT_TRUE(same(to_c.t2d, M::mul(T, M::of(field_constants::D2))));
    const NielsPoint to_n = to_niels(AffinePoint{p.X, p.Y});
    EXPECT_TRUE(same(to_n.y_plus_x, M::add(Y, X)));
    EXPECT_TRUE(same(to_n.y_minus_x, M::sub(Y, X)));
    EXPECT_TRUE(same(to_n.xy2d, M::mul(M::mul(X, Y), M::of(field_constants::D2))));
    EXPECT_TRUE(same(negate(AffinePoint{p.X, p.Y}).x, M::sub(reference::bn_word(0), X)));
  }
}

}  // namespace
}  // namespace torvel::ed25519::backend
