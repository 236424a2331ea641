#include "crypto/ed25519/backend/arith/field.h"

#include "crypto/ed25519/backend/arith/exponent_chains.h"

namespace torvel::ed25519::backend::arith {
namespace {

// The portable field as the exponent chains' policy.
struct PortableField {
  using Fe = FieldElement;
  static Fe square(const LooseFieldElement& a) { return arith::square(a); }
  static Fe square_n(const LooseFieldElement& a, int n) { return arith::square_n(a, n); }
  static Fe mul(const LooseFieldElement& a, const LooseFieldElement& b) { return arith::mul(a, b); }
};

}  // namespace

FieldElement invert(const LooseFieldElement& a) { return invert_chain<PortableField>(a); }

FieldElement pow22523(const LooseFieldElement& a) { return pow22523_chain<PortableField>(a); }

bool sqrt_ratio(const FieldElement& u, const FieldElement& v, FieldElement* r) {
  // Candidate x = u v^3 (u v^7)^((p-5)/8); then v x^2 is u, -u, or neither.
  const FieldElement v3 = mul(square(v), v);
  const FieldElement v7 = mul(square(v3), v);
  FieldElement x = mul(mul(u, v3), pow22523(mul(u, v7)));
  const FieldElement check = mul(v, square(x));
  const FieldElement neg_u = carry(neg(u));
  const std::uint64_t is_root = is_zero(carry(sub(check, u)));
  const std::uint64_t is_flipped = is_zero(carry(sub(check, neg_u)));
  conditional_move(&x, mul(x, field_constants::SQRT_M1), is_flipped);
  conditional_move(&x, carry(neg(x)), is_negative(x));
  *r = x;
  return (is_root | is_flipped) != 0;
}

void to_bytes(const FieldElement& a, std::span<std::uint8_t, 32> out) {
  // After two carry passes the value h is below 2^255 + 19 < 2p, with every
  // limb below 2^52. q = 1 exactly when h >= p, found by propagating h + 19.
  FieldElement h = carry(carry(a));
  std::uint64_t q = (h.v[0] + 19) >> 51;
  q = (h.v[1] + q) >> 51;
  q = (h.v[2] + q) >> 51;
  q = (h.v[3] + q) >> 51;
  q = (h.v[4] + q) >> 51;
  // h - p = h + 19 - 2^255: add 19q, carry, and drop bit 255.
  h.v[0] += 19 * q;
  h.v[1] += h.v[0] >> 51;
  h.v[0] &= FIELD_LIMB_MASK;
  h.v[2] += h.v[1] >> 51;
  h.v[1] &= FIELD_LIMB_MASK;
  h.v[3] += h.v[2] >> 51;
  h.v[2] &= FIELD_LIMB_MASK;
  h.v[4] += h.v[3] >> 51;
  h.v[3] &= FIELD_LIMB_MASK;
  h.v[4] &= FIELD_LIMB_MASK;
  const std::uint64_t words[4] = {
      h.v[0] | (h.v[1] << 51),
      (h.v[1] >> 13) | (h.v[2] << 38),
      (h.v[2] >> 26) | (h.v[3] << 25),
      (h.v[3] >> 39) | (h.v[4] << 12),
  };
  for (int w = 0; w < 4; ++w) {
    for (int b = 0; b < 8; ++b) out[8 * w + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
  }
}

FieldElement from_bytes(std::span<const std::uint8_t, 32> in) {
  std::uint64_t w[4];
  for (int i = 0; i < 4; ++i) {
    w[i] = 0;
    for (int b = 0; b < 8; ++b) w[i] |= std::uint64_t{in[8 * i + b]} << (8 * b);
  }
  return FieldElement{{
      w[0] & FIELD_LIMB_MASK,
      ((w[0] >> 51) | (w[1] << 13)) & FIELD_LIMB_MASK,
      ((w[1] >> 38) | (w[2] << 26)) & FIELD_LIMB_MASK,
      ((w[2] >> 25) | (w[3] << 39)) & FIELD_LIMB_MASK,
      (w[3] >> 12) & FIELD_LIMB_MASK,
  }};
}

std::uint64_t is_negative(const FieldElement& a) {
  std::uint8_t bytes[32];
  to_bytes(a, bytes);
  return bytes[0] & 1;
}

std::uint64_t is_zero(const FieldElement& a) {
  std::uint8_t bytes[32];
  to_bytes(a, bytes);
  std::uint64_t acc = 0;
  for (std::uint8_t b : bytes) acc |= b;
  return (acc - 1) >> 63;  // acc < 256: borrow out only when acc == 0
}

bool equal(const FieldElement& a, const FieldElement& b) {
  return is_zero(carry(sub(a, b))) == 1;
}

}  // namespace torvel::ed25519::backend::arith
