#include "crypto/ed25519/backend/arith/point.h"

#include <algorithm>

namespace torvel::ed25519::backend::arith {
namespace {

// Fully reduced copy of a: limbs < 2^51 and value < p.
FieldElement reduce(const FieldElement& a) {
  std::uint8_t bytes[32];
  to_bytes(a, bytes);
  return from_bytes(bytes);
}

}  // namespace

ExtendedPoint identity_extended() {
  using namespace field_constants;
  return ExtendedPoint{ZERO, ONE, ONE, ZERO};
}

ProjectivePoint identity_projective() {
  using namespace field_constants;
  return ProjectivePoint{ZERO, ONE, ONE};
}

NielsPoint identity_niels() {
  using namespace field_constants;
  return NielsPoint{ONE, ONE, ZERO};
}

ProjectivePoint to_projective(const CompletedPoint& p) {
  return ProjectivePoint{mul(p.X, p.T), mul(p.Y, p.Z), mul(p.Z, p.T)};
}

ExtendedPoint to_extended(const CompletedPoint& p) {
  return ExtendedPoint{mul(p.X, p.T), mul(p.Y, p.Z), mul(p.Z, p.T), mul(p.X, p.Y)};
}

ProjectivePoint to_projective(const ExtendedPoint& p) { return ProjectivePoint{p.X, p.Y, p.Z}; }

ExtendedPoint to_extended(const AffinePoint& p) {
  return ExtendedPoint{p.x, p.y, field_constants::ONE, mul(p.x, p.y)};
}

CachedPoint to_cached(const ExtendedPoint& p) {
  return CachedPoint{carry(add(p.Y, p.X)), carry(sub(p.Y, p.X)), carry(add(p.Z, p.Z)),
                     mul(p.T, field_constants::D2)};
}

NielsPoint to_niels(const AffinePoint& p) {
  return NielsPoint{carry(add(p.y, p.x)), carry(sub(p.y, p.x)),
                    mul(mul(p.x, p.y), field_constants::D2)};
}

AffinePoint to_affine(const ExtendedPoint& p) {
  const FieldElement z_inv = invert(p.Z);
  return AffinePoint{reduce(mul(p.X, z_inv)), reduce(mul(p.Y, z_inv))};
}

CompletedPoint double_point(const ProjectivePoint& p) {
  // x' = 2XY / (Y^2 - X^2), y' = (Y^2 + X^2) / (2Z^2 - Y^2 + X^2), with
  // 2XY = (X + Y)^2 - X^2 - Y^2.
  const FieldElement xx = square(p.X);
  const FieldElement yy = square(p.Y);
  const FieldElement zz2 = square_times_two(p.Z);
  const FieldElement sum_sq = square(add(p.X, p.Y));
  const FieldElement yy_plus_xx = carry(add(yy, xx));
  const FieldElement yy_minus_xx = carry(sub(yy, xx));
  CompletedPoint r;
  r.X = sub(sum_sq, yy_plus_xx);
  r.Y = yy_plus_xx;
  r.Z = yy_minus_xx;
  r.T = sub(zz2, yy_minus_xx);
  return r;
}

namespace {

// Shared tail of the unified addition: with a = (Y1+X1)(y+x),
// b = (Y1-X1)(y-x), c = T1 * 2d t and d2 = 2 Z1 z, the sum is
// ((a - b) : (d2 + c)), ((a + b) : (d2 - c)).
CompletedPoint finish_add(const FieldElement& a, const FieldElement& b, const FieldElement& c,
                          const FieldElement& d2) {
  CompletedPoint r;
  r.X = sub(a, b);
  r.Y = add(a, b);
  r.Z = add(d2, c);
  r.T = sub(d2, c);
  return r;
}

}  // namespace

CompletedPoint add(const ExtendedPoint& p, const CachedPoint& q) {
  return finish_add(mul(add(p.Y, p.X), q.y_plus_x), mul(sub(p.Y, p.X), q.y_minus_x),
                    mul(p.T, q.t2d), mul(p.Z, q.z2));
}

CompletedPoint sub(const ExtendedPoint& p, const CachedPoint& q) {
  // -q swaps y+x with y-x and negates t; the negation moves into the tail.
  const FieldElement a = mul(add(p.Y, p.X), q.y_minus_x);
  const FieldElement b = mul(sub(p.Y, p.X), q.y_plus_x);
  const FieldElement c = mul(p.T, q.t2d);
  const FieldElement d2 = mul(p.Z, q.z2);
  CompletedPoint r;
  r.X = sub(a, b);
  r.Y = add(a, b);
  r.Z = sub(d2, c);
  r.T = add(d2, c);
  return r;
}

CompletedPoint add(const ExtendedPoint& p, const NielsPoint& q) {
  return finish_add(mul(add(p.Y, p.X), q.y_plus_x), mul(sub(p.Y, p.X), q.y_minus_x),
                    mul(p.T, q.xy2d), carry(add(p.Z, p.Z)));
}

CompletedPoint sub(const ExtendedPoint& p, const NielsPoint& q) {
  const FieldElement a = mul(add(p.Y, p.X), q.y_minus_x);
  const FieldElement b = mul(sub(p.Y, p.X), q.y_plus_x);
  const FieldElement c = mul(p.T, q.xy2d);
  const FieldElement d2 = carry(add(p.Z, p.Z));
  CompletedPoint r;
  r.X = sub(a, b);
  r.Y = add(a, b);
  r.Z = sub(d2, c);
  r.T = add(d2, c);
  return r;
}

AffinePoint negate(const AffinePoint& p) { return AffinePoint{carry(neg(p.x)), p.y}; }

NielsPoint negate(const NielsPoint& q) {
  return NielsPoint{q.y_minus_x, q.y_plus_x, carry(neg(q.xy2d))};
}

void conditional_move(NielsPoint* t, const NielsPoint& u, std::uint64_t flag) {
  conditional_move(&t->y_plus_x, u.y_plus_x, flag);
  conditional_move(&t->y_minus_x, u.y_minus_x, flag);
  conditional_move(&t->xy2d, u.xy2d, flag);
}

void encode(const ProjectivePoint& p, std::span<std::uint8_t, 32> out) {
  const FieldElement z_inv = invert(p.Z);
  encode(AffinePoint{mul(p.X, z_inv), mul(p.Y, z_inv)}, out);
}

void encode(const AffinePoint& p, std::span<std::uint8_t, 32> out) {
  to_bytes(p.y, out);
  out[31] |= static_cast<std::uint8_t>(is_negative(p.x) << 7);
}

std::optional<AffinePoint> decode(std::span<const std::uint8_t, 32> in) {
  const FieldElement y = reduce(from_bytes(in));
  const FieldElement yy = square(y);
  const FieldElement u = carry(sub(yy, field_constants::ONE));
  const FieldElement v = carry(add(mul(yy, field_constants::D), field_constants::ONE));
  FieldElement x;
  if (!sqrt_ratio(u, v, &x)) return std::nullopt;
  // sqrt_ratio returns the even root; the odd one is -x. For x = 0 both
  // are 0, which is how a set sign bit on x = 0 is accepted.
  if ((in[31] >> 7) != 0) x = carry(neg(x));
  return AffinePoint{reduce(x), y};
}

std::optional<FieldElement> canonical_y(std::span<const std::uint8_t, 32> in) {
  std::uint8_t y_bytes[32], round_trip[32];
  std::copy(in.begin(), in.end(), y_bytes);
  y_bytes[31] &= 0x7f;
  const FieldElement y = from_bytes(y_bytes);
  to_bytes(y, round_trip);
  if (!std::equal(y_bytes, y_bytes + 32, round_trip)) return std::nullopt;  // y >= p
  return y;
}

std::optional<AffinePoint> decode_strict(std::span<const std::uint8_t, 32> in) {
  if (!canonical_y(in)) return std::nullopt;
  std::optional<AffinePoint> point = decode(in);
  if (point && (in[31] >> 7) != 0 && is_zero(point->x) != 0) return std::nullopt;
  return point;
}

}  // namespace torvel::ed25519::backend::arith
