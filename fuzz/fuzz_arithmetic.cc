// Fuzz target for the engine's arithmetic against OpenSSL BIGNUM: every
// field operation (on limbs anywhere within each operation's input bounds,
// not only on values from_bytes produces), scalar reduction, multiply-add and
// range check mod L, the digit recodings, and point decoding and encoding
// with their canonical and non-canonical spellings.
//
// Input (input_format.h): [selector] [wide 64] [limbs a 5 x 8] [limbs b 5 x 8].
// Limbs are clamped into each operation's bound, so values at the bounds
// (where carries are tightest) are easy to reach.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <openssl/err.h>

#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "fuzz_support.h"
#include "reference/bignum.h"
#include "reference/hex.h"

namespace {

namespace ed = torvel::ed25519;
using namespace torvel::reference;
using torvel::fuzz::FuzzInput;
using Bytes32 = std::array<std::uint8_t, 32>;

namespace bounds51 = ed::backend::arith::bounds51;

// True when `bound` is the same for every limb, as the clamps below take it.
constexpr bool same_for_every_limb(const ed::backend::arith::LimbBounds<5>& bound) {
  for (const std::uint64_t below : bound.below) {
    if (below != bound.below[0]) return false;
  }
  return true;
}
static_assert(same_for_every_limb(bounds51::TIGHT) && same_for_every_limb(bounds51::LOOSE) &&
              same_for_every_limb(bounds51::CARRY_INPUT));
constexpr std::uint64_t TIGHT_MAX = bounds51::TIGHT.below[0] - 1;
constexpr std::uint64_t LOOSE_MAX = bounds51::LOOSE.below[0] - 1;
constexpr std::uint64_t CARRY_INPUT_MAX = bounds51::CARRY_INPUT.below[0] - 1;

using Limbs = std::array<std::uint64_t, 5>;

std::string limbs_text(const std::uint64_t (&v)[5]) {
  std::string out = "[";
  for (std::uint64_t limb : v) {
    if (out.size() > 1) out += ',';
    out += std::to_string(limb);
  }
  return out + "]";
}

std::string bn_text(const BIGNUM* b) {
  char* hex = BN_bn2hex(b);
  std::string out = hex ? hex : "?";
  OPENSSL_free(hex);
  return out;
}

// Checks that a result equals the model's value mod p and that its limbs are
// tight, so it may feed any further operation.
void expect_field(const char* operation, const ed::backend::arith::FieldElement& got, const BIGNUM* want,
                  const std::string& inputs) {
  for (std::uint64_t limb : got.v) {
    if (limb > TIGHT_MAX) torvel::fuzz::fail(std::string(operation) + " left a limb above the tight bound: " + limbs_text(got.v) + " from " + inputs);
  }
  const Bn got_value = field_value(got);
  const Bn want_value = bn_mod(want, P());
  if (BN_cmp(got_value.get(), want_value.get()) != 0) {
    torvel::fuzz::fail(std::string(operation) + " = " + bn_text(got_value.get()) + ", model " +
                       bn_text(want_value.get()) + ", inputs " + inputs);
  }
}

template <class Element>
Element element_from(const Limbs& raw, std::uint64_t (*clamp)(std::uint64_t)) {
  Element e;
  for (int i = 0; i < 5; ++i) e.v[i] = clamp(raw[i]);
  return e;
}

// Tight: bit 52 and up dropped, then capped at the bound (TIGHT, just above
// 2^51).
std::uint64_t clamp_tight(std::uint64_t raw) { return std::min(raw & ((std::uint64_t{1} << 52) - 1), TIGHT_MAX); }
std::uint64_t clamp_loose(std::uint64_t raw) { return raw & LOOSE_MAX; }
std::uint64_t clamp_carry(std::uint64_t raw) { return std::min(raw, CARRY_INPUT_MAX); }

void check_field(const Limbs& raw_a, const Limbs& raw_b) {
  const auto ta = element_from<ed::backend::arith::FieldElement>(raw_a, clamp_tight);
  const auto tb = element_from<ed::backend::arith::FieldElement>(raw_b, clamp_tight);
  const auto la = element_from<ed::backend::arith::LooseFieldElement>(raw_a, clamp_loose);
  const auto lb = element_from<ed::backend::arith::LooseFieldElement>(raw_b, clamp_loose);
  const auto ca = element_from<ed::backend::arith::LooseFieldElement>(raw_a, clamp_carry);
  const std::string tight_inputs = "a=" + limbs_text(ta.v) + " b=" + limbs_text(tb.v);
  const std::string loose_inputs = "a=" + limbs_text(la.v) + " b=" + limbs_text(lb.v);
  BN_CTX* ctx = bn_ctx();

  const Bn va = field_value(ta), vb = field_value(tb);
  const Bn wa = field_value(la), wb = field_value(lb);
  Bn want = bn_new();

  BN_mod_mul(want.get(), wa.get(), wb.get(), P(), ctx);
  expect_field("mul", ed::backend::arith::mul(la, lb), want.get(), loose_inputs);
  BN_mod_sqr(want.get(), wa.get(), P(), ctx);
  expect_field("square", ed::backend::arith::square(la), want.get(), loose_inputs);
  BN_mod_sqr(want.get(), va.get(), P(), ctx);
  BN_mod_add(want.get(), want.get(), want.get(), P(), ctx);
  expect_field("square_times_two", ed::backend::arith::square_times_two(ta), want.get(), tight_inputs);
  BN_mod_add(want.get(), va.get(), vb.get(), P(), ctx);
  expect_field("carry(add)", ed::backend::arith::carry(ed::backend::arith::add(ta, tb)), want.get(), tight_inputs);
  BN_mod_sub(want.get(), va.get(), vb.get(), P(), ctx);
  expect_field("carry(sub)", ed::backend::arith::carry(ed::backend::arith::sub(ta, tb)), want.get(), tight_inputs);
  BN_mod_sub(want.get(), P(), va.get(), P(), ctx);
  expect_field("carry(neg)", ed::backend::arith::carry(ed::backend::arith::neg(ta)), want.get(), tight_inputs);
  // mul accepts the loose sums and differences add and sub produce.
  BN_mod_add(want.get(), va.get(), vb.get(), P(), ctx);
  Bn difference = bn_new();
  BN_mod_sub(difference.get(), va.get(), vb.get(), P(), ctx);
  BN_mod_mul(want.get(), want.get(), difference.get(), P(), ctx);
  expect_field("mul(add, sub)", ed::backend::arith::mul(ed::backend::arith::add(ta, tb), ed::backend::arith::sub(ta, tb)), want.get(), tight_inputs);
  expect_field("carry", ed::backend::arith::carry(ca), field_value(ca).get(), "a=" + limbs_text(ca.v));

  // Inversion (0 maps to 0) and the square-root exponent (p - 5) / 8.
  if (BN_is_zero(wa.get())) {
    BN_zero(want.get());
  } else if (BN_mod_inverse(want.get(), wa.get(), P(), ctx) == nullptr) {
    torvel::fuzz::fail("model inversion failed");
  }
  expect_field("invert", ed::backend::arith::invert(la), want.get(), loose_inputs);
  static const Bn exponent = bn_hex("0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd");
  BN_mod_exp(want.get(), wa.get(), exponent.get(), P(), ctx);
  expect_field("pow22523", ed::backend::arith::pow22523(la), want.get(), loose_inputs);

  // sqrt_ratio(u, v): a square root of u / v, the even one, when one exists.
  // u = 0 always has the root 0; v = 0 with u != 0 has none.
  bool want_square;
  Bn ratio = bn_new(), root = bn_new();
  if (BN_is_zero(vb.get())) {
    want_square = BN_is_zero(va.get());
    BN_zero(ratio.get());
  } else {
    BN_mod_inverse(ratio.get(), vb.get(), P(), ctx);
    BN_mod_mul(ratio.get(), va.get(), ratio.get(), P(), ctx);
    want_square = BN_mod_sqrt(root.get(), ratio.get(), P(), ctx) != nullptr;
    ERR_clear_error();  // a non-square leaves an error queued
  }
  ed::backend::arith::FieldElement r;
  const bool got_square = ed::backend::arith::sqrt_ratio(ta, tb, &r);
  if (got_square != want_square) {
    torvel::fuzz::fail(std::string("sqrt_ratio says ") + (got_square ? "square" : "non-square") +
                       ", model disagrees: u=" + limbs_text(ta.v) + " v=" + limbs_text(tb.v));
  }
  if (got_square) {
    BN_mod_sqr(want.get(), field_value(r).get(), P(), ctx);
    if (BN_cmp(want.get(), ratio.get()) != 0 || ed::backend::arith::is_negative(r) != 0) {
      torvel::fuzz::fail("sqrt_ratio root is wrong or odd: r=" + limbs_text(r.v) + " u=" + limbs_text(ta.v) +
                         " v=" + limbs_text(tb.v));
    }
  }

  // Canonical encoding and the predicates built on it.
  Bytes32 encoded;
  ed::backend::arith::to_bytes(ta, encoded);
  if (encoded != le_bytes<32>(va.get())) torvel::fuzz::fail("to_bytes not canonical: a=" + limbs_text(ta.v));
  if (ed::backend::arith::is_zero(ta) != (BN_is_zero(va.get()) ? 1u : 0u) ||
      ed::backend::arith::is_negative(ta) != (BN_is_odd(va.get()) ? 1u : 0u) ||
      ed::backend::arith::equal(ta, tb) != (BN_cmp(va.get(), vb.get()) == 0)) {
    torvel::fuzz::fail("predicates disagree with the model: " + tight_inputs);
  }
}

// from_bytes ignores bit 255 and keeps values in [p, 2^255) as they are (to
// be reduced by to_bytes), in limbs below 2^51.
void check_field_encoding(const Bytes32& bytes) {
  const ed::backend::arith::FieldElement a = ed::backend::arith::from_bytes(bytes);
  Bytes32 cleared = bytes;
  cleared[31] &= 0x7f;
  for (std::uint64_t limb : a.v) {
    if (limb > ed::backend::arith::FIELD_LIMB_MASK) torvel::fuzz::fail("from_bytes limb above 2^51: " + to_hex(bytes));
  }
  const Bn value = bn_le(cleared);
  if (BN_cmp(limb_value(a.v).get(), value.get()) != 0) torvel::fuzz::fail("from_bytes value differs: " + to_hex(bytes));
  Bytes32 back;
  ed::backend::arith::to_bytes(a, back);
  if (back != le_bytes<32>(bn_mod(value.get(), P()).get())) {
    torvel::fuzz::fail("to_bytes(from_bytes) is not the value mod p: " + to_hex(bytes));
  }
}

// decode(bytes) succeeds exactly when (y^2 - 1) / (d y^2 + 1) is a square for
// y = bytes mod p (bit 255 cleared); its x is then the root with the sign
// bit's parity (0 if the root is 0), and encoding the point gives y mod p
// with that parity.
void check_point_encoding(const Bytes32& bytes) {
  BN_CTX* ctx = bn_ctx();
  static const Bn d = [] {
    Bn num = bn_word(121665), den = bn_word(121666), value = bn_new();
    BN_mod_inverse(den.get(), den.get(), P(), bn_ctx());
    BN_mod_mul(value.get(), num.get(), den.get(), P(), bn_ctx());
    BN_mod_sub(value.get(), P(), value.get(), P(), bn_ctx());
    return value;
  }();
  Bytes32 cleared = bytes;
  cleared[31] &= 0x7f;
  const bool sign = (bytes[31] >> 7) != 0;
  const Bn y = bn_mod(bn_le(cleared).get(), P());
  Bn yy = bn_new(), u = bn_new(), v = bn_new(), x = bn_new();
  BN_mod_sqr(yy.get(), y.get(), P(), ctx);
  BN_mod_sub(u.get(), yy.get(), BN_value_one(), P(), ctx);
  BN_mod_mul(v.get(), d.get(), yy.get(), P(), ctx);
  BN_mod_add(v.get(), v.get(), BN_value_one(), P(), ctx);  // never 0: -1/d is not a square
  BN_mod_inverse(v.get(), v.get(), P(), ctx);
  BN_mod_mul(u.get(), u.get(), v.get(), P(), ctx);
  const bool on_curve = BN_mod_sqrt(x.get(), u.get(), P(), ctx) != nullptr;
  ERR_clear_error();

  const auto point = ed::backend::arith::decode(bytes);
  if (point.has_value() != on_curve) {
    torvel::fuzz::fail(std::string("decode ") + (point ? "accepted" : "rejected") + " " + to_hex(bytes) +
                       ", model disagrees");
  }
  if (!point) return;
  if (!BN_is_zero(x.get()) && BN_is_odd(x.get()) != sign) BN_sub(x.get(), P(), x.get());
  Bytes32 want = le_bytes<32>(y.get());
  if (BN_is_odd(x.get())) want[31] |= 0x80;
  const Bn got_x = field_value(point->x), got_y = field_value(point->y);
  if (BN_cmp(got_x.get(), x.get()) != 0 || BN_cmp(got_y.get(), y.get()) != 0) {
    torvel::fuzz::fail("decode gave the wrong point for " + to_hex(bytes));
  }
  Bytes32 encoded;
  ed::backend::arith::encode(*point, encoded);
  if (encoded != want) torvel::fuzz::fail("encode(decode(" + to_hex(bytes) + ")) = " + to_hex(encoded) + ", want " + to_hex(want));
}

void check_scalars(std::uint8_t selector, const std::array<std::uint8_t, 64>& wide, const Bytes32& b,
                   const Bytes32& c) {
  BN_CTX* ctx = bn_ctx();
  Bytes32 got;
  ed::backend::scalar_reduce(wide, got);
  if (got != le_bytes<32>(bn_mod(bn_le(wide).get(), L()).get())) torvel::fuzz::fail("scalar_reduce of " + to_hex(wide));

  Bytes32 low;
  std::copy(wide.begin(), wide.begin() + 32, low.begin());
  const Bn low_value = bn_le(low);
  if (ed::backend::scalar_is_canonical(low) != (BN_cmp(low_value.get(), L()) < 0)) {
    torvel::fuzz::fail("scalar_is_canonical of " + to_hex(low));
  }

  // a * b + c with one factor below 2^255 (the product stays below 2^511);
  // the selector's low bit says which.
  Bytes32 a = low, factor = b;
  (selector & 1 ? factor : a)[31] &= 0x7f;
  ed::backend::scalar_mul_add(a, factor, c, got);
  Bn want = bn_new();
  const Bn va = bn_le(a), vb = bn_le(factor), vc = bn_le(c);
  BN_mul(want.get(), va.get(), vb.get(), ctx);
  BN_add(want.get(), want.get(), vc.get());
  if (got != le_bytes<32>(bn_mod(want.get(), L()).get())) {
    torvel::fuzz::fail("scalar_mul_add a=" + to_hex(a) + " b=" + to_hex(factor) + " c=" + to_hex(c));
  }

  // Recodings of a value below 2^255.
  Bytes32 s = low;
  s[31] &= 0x7f;
  const Bn s_value = bn_le(s);
  const std::array<std::int8_t, 64> radix16 = ed::backend::signed_radix16(s);
  for (std::int8_t digit : radix16) {
    if (digit < -8 || digit > 8) torvel::fuzz::fail("signed_radix16 digit out of range for " + to_hex(s));
  }
  if (BN_cmp(recombine(radix16, 4).get(), s_value.get()) != 0) torvel::fuzz::fail("signed_radix16 of " + to_hex(s));

  const int w = 2 + (selector >> 1) % 7;
  const std::array<std::int8_t, 256> naf = ed::backend::wnaf(s, w);
  int last_nonzero = -w;
  for (int i = 0; i < 256; ++i) {
    if (naf[i] == 0) continue;
    if (naf[i] % 2 == 0 || std::abs(naf[i]) >= (1 << (w - 1)) || i - last_nonzero < w) {
      torvel::fuzz::fail("wnaf(w=" + std::to_string(w) + ") digit " + std::to_string(i) + " breaks the form for " + to_hex(s));
    }
    last_nonzero = i;
  }
  if (BN_cmp(recombine(naf, 1).get(), s_value.get()) != 0) {
    torvel::fuzz::fail("wnaf(w=" + std::to_string(w) + ") of " + to_hex(s));
  }
}

Limbs read_limbs(FuzzInput& in) {
  Limbs limbs;
  for (auto& limb : limbs) limb = in.u64();
  return limbs;
}

// The first 32 bytes of five little-endian limbs as stored in the input.
Bytes32 limb_bytes(const Limbs& limbs) {
  Bytes32 out;
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(limbs[i / 8] >> (8 * (i % 8)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t selector = in.byte();
  const auto wide = in.bytes<64>();
  const Limbs a = read_limbs(in), b = read_limbs(in);

  check_field(a, b);
  check_field_encoding(limb_bytes(a));
  check_point_encoding(limb_bytes(a));
  check_scalars(selector, wide, limb_bytes(a), limb_bytes(b));
  return 0;
}
