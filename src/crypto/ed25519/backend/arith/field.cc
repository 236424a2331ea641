#include "crypto/ed25519/backend/arith/field.h"

#ifdef TORVEL_CHECK_LIMB_BOUNDS
#include <cstdio>
#include <cstdlib>
#endif

#include "crypto/ed25519/backend/arith/exponent_chains.h"

namespace torvel::ed25519::backend::arith {

// The bounds build's checks (limb_bounds.h), here because this translation
// unit is built without vector flags, so every backend may call them.
#ifdef TORVEL_CHECK_LIMB_BOUNDS
namespace {

// Prints the violation and aborts.
[[noreturn]] void report_violation(const LimbCheckSite& site, int lane, int limb, std::uint64_t value,
                                   const char* relation, const char* bound_name, std::uint64_t bound) {
  std::fprintf(stderr,
               "limb bound violated: %s %s, operand %s, lane %d, limb %d: 0x%016llx %s%s 0x%016llx\n",
               site.backend, site.operation, site.operand, lane, limb, static_cast<unsigned long long>(value),
               relation, bound_name, static_cast<unsigned long long>(bound));
  std::abort();
}

}  // namespace

void check_limbs(const LimbCheckSite& site, const std::uint64_t* limbs, int limb_count, int lane_count,
                 const std::uint64_t* below, const std::uint64_t* at_least) {
  for (int limb = 0; limb < limb_count; ++limb) {
    for (int lane = 0; lane < lane_count; ++lane) {
      const std::uint64_t value = limbs[limb * lane_count + lane];
      if (value >= below[limb]) report_violation(site, lane, limb, value, "is not below", "", below[limb]);
      if (value < at_least[limb]) report_violation(site, lane, limb, value, "is below", "", at_least[limb]);
    }
  }
}

void check_limbs_not_above(const LimbCheckSite& site, const char* upper_name, const std::uint64_t* lower,
                           const std::uint64_t* upper, int limb_count, int lane_count) {
  for (int limb = 0; limb < limb_count; ++limb) {
    for (int lane = 0; lane < lane_count; ++lane) {
      const int k = limb * lane_count + lane;
      if (lower[k] > upper[k]) {
        report_violation(site, lane, limb, lower[k], "is above the same limb of ", upper_name, upper[k]);
      }
    }
  }
}

void check_limb_bounds(const char* operation, const char* operand, const LooseFieldElement& a,
                       const LimbBounds<5>& bounds) {
  check_limbs({"portable", operation, operand}, a.v, 5, 1, bounds.below, bounds.at_least);
}

namespace field_detail {

void check_column_bound(int column, u128 sum, u128 bound) {
  if (sum < bound) return;
  const auto high = [](u128 x) { return static_cast<unsigned long long>(x >> 64); };
  const auto low = [](u128 x) { return static_cast<unsigned long long>(x); };
  std::fprintf(stderr,
               "limb bound violated: portable product column %d with its carry in: 0x%016llx%016llx is not "
               "below 0x%016llx%016llx\n",
               column, high(sum), low(sum), high(bound), low(bound));
  std::abort();
}

}  // namespace field_detail
#endif

namespace {

// The portable field as the exponent chains' policy.
struct PortableField {
  using Fe = FieldElement;
  static Fe square(const LooseFieldElement& a) { return arith::square(a); }
  static Fe square_n(const LooseFieldElement& a, int n) { return arith::square_n(a, n); }
  static Fe mul(const LooseFieldElement& a, const LooseFieldElement& b) { return arith::mul(a, b); }
};

}  // namespace

FieldElement invert(const LooseFieldElement& a) {
  TORVEL_CHECK_LIMBS(a, bounds51::LOOSE);
  const FieldElement r = invert_chain<PortableField>(a);
  TORVEL_CHECK_LIMBS(r, bounds51::PRODUCT);
  return r;
}

FieldElement pow22523(const LooseFieldElement& a) {
  TORVEL_CHECK_LIMBS(a, bounds51::LOOSE);
  const FieldElement r = pow22523_chain<PortableField>(a);
  TORVEL_CHECK_LIMBS(r, bounds51::PRODUCT);
  return r;
}

bool sqrt_ratio(const FieldElement& u, const FieldElement& v, FieldElement* r) {
  TORVEL_CHECK_LIMBS(u, bounds51::TIGHT);
  TORVEL_CHECK_LIMBS(v, bounds51::TIGHT);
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
  TORVEL_CHECK_LIMBS(x, bounds51::TIGHT);
  *r = x;
  return (is_root | is_flipped) != 0;
}

void to_bytes(const FieldElement& a, std::span<std::uint8_t, 32> out) {
  TORVEL_CHECK_LIMBS(a, bounds51::TIGHT);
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
  const FieldElement r{{
      w[0] & FIELD_LIMB_MASK,
      ((w[0] >> 51) | (w[1] << 13)) & FIELD_LIMB_MASK,
      ((w[1] >> 38) | (w[2] << 26)) & FIELD_LIMB_MASK,
      ((w[2] >> 25) | (w[3] << 39)) & FIELD_LIMB_MASK,
      (w[3] >> 12) & FIELD_LIMB_MASK,
  }};
  TORVEL_CHECK_LIMBS(r, bounds51::DECODED);
  return r;
}

std::uint64_t is_negative(const FieldElement& a) {
  TORVEL_CHECK_LIMBS(a, bounds51::TIGHT);
  std::uint8_t bytes[32];
  to_bytes(a, bytes);
  return bytes[0] & 1;
}

std::uint64_t is_zero(const FieldElement& a) {
  TORVEL_CHECK_LIMBS(a, bounds51::TIGHT);
  std::uint8_t bytes[32];
  to_bytes(a, bytes);
  std::uint64_t acc = 0;
  for (std::uint8_t b : bytes) acc |= b;
  return (acc - 1) >> 63;  // acc < 256: borrow out only when acc == 0
}

bool equal(const FieldElement& a, const FieldElement& b) {
  TORVEL_CHECK_LIMBS(a, bounds51::TIGHT);
  TORVEL_CHECK_LIMBS(b, bounds51::TIGHT);
  return is_zero(carry(sub(a, b))) == 1;
}

}  // namespace torvel::ed25519::backend::arith
