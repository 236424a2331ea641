// The edwards25519 group: -x^2 + y^2 = 1 + d x^2 y^2 over GF(2^255 - 19), in
// the coordinate systems the unified (complete) addition formulas need.
//
//  - AffinePoint (x, y): the decoded form a PublicKey keeps.
//  - ExtendedPoint (X:Y:Z:T): x = X/Z, y = Y/Z, x*y = T/Z. Input to additions.
//  - ProjectivePoint (X:Y:Z): extended without T. Input to doublings, so a
//    chain of doublings never pays for T.
//  - CompletedPoint ((X:Z),(Y:T)): x = X/Z, y = Y/T. Output of every addition
//    and doubling, converted back with 3 (projective) or 4 (extended) muls.
//  - CachedPoint (Y+X, Y-X, 2Z, 2dT): an extended point prepared as the
//    second operand of repeated additions.
//  - NielsPoint (y+x, y-x, 2dxy): an affine point prepared the same way
//    (Z = 1); the form of the precomputed base-point tables.
//
// Thread-safety: plain values and pure functions, no shared state.
// Invariants: every FieldElement member is tight; AffinePoint coordinates
// from decode and to_affine are fully reduced (limbs < 2^51, value < p).
// Constant-time: all functions here except decode run in time independent
// of the point values (decode handles public data only).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "crypto/ed25519/backend/arith/field.h"

namespace torvel::ed25519::backend::arith {

struct AffinePoint {
  FieldElement x, y;
};

struct ExtendedPoint {
  FieldElement X, Y, Z, T;
};

struct ProjectivePoint {
  FieldElement X, Y, Z;
};

struct CompletedPoint {
  LooseFieldElement X, Y, Z, T;
};

struct CachedPoint {
  FieldElement y_plus_x, y_minus_x, z2, t2d;
};

struct NielsPoint {
  FieldElement y_plus_x, y_minus_x, xy2d;
};

// The neutral element (0, 1) in each form used as an accumulator.
ExtendedPoint identity_extended();
ProjectivePoint identity_projective();
NielsPoint identity_niels();

// Completed -> projective: 3 muls. Completed -> extended: 4 muls.
ProjectivePoint to_projective(const CompletedPoint& p);
ExtendedPoint to_extended(const CompletedPoint& p);
// Extended -> projective by dropping T: free.
ProjectivePoint to_projective(const ExtendedPoint& p);
// Affine -> extended (Z = 1, T = xy): 1 mul.
ExtendedPoint to_extended(const AffinePoint& p);
// Extended -> cached: 1 mul, 3 carries.
CachedPoint to_cached(const ExtendedPoint& p);
// Affine -> niels: 2 muls.
NielsPoint to_niels(const AffinePoint& p);
// Extended -> affine with fully reduced coordinates: one inversion, 2 muls.
AffinePoint to_affine(const ExtendedPoint& p);

// 2p: 3 squarings, 1 doubled squaring, 2 carries.
CompletedPoint double_point(const ProjectivePoint& p);
// p + q and p - q: 4 muls, 1 carry.
CompletedPoint add(const ExtendedPoint& p, const CachedPoint& q);
CompletedPoint sub(const ExtendedPoint& p, const CachedPoint& q);
// p + q and p - q for a prepared affine q: 3 muls, 1 carry.
CompletedPoint add(const ExtendedPoint& p, const NielsPoint& q);
CompletedPoint sub(const ExtendedPoint& p, const NielsPoint& q);

// -p: 1 negation and carry.
AffinePoint negate(const AffinePoint& p);
// -q for a niels point: swap of two members and one negation.
NielsPoint negate(const NielsPoint& q);
// Replaces *t with u when flag is 1, with no branch on flag (flag in {0, 1}).
void conditional_move(NielsPoint* t, const NielsPoint& u, std::uint64_t flag);

// 32-byte encoding: y canonical little-endian, bit 255 = x's parity.
// Projective: one inversion and 2 muls. Affine: two to_bytes.
void encode(const ProjectivePoint& p, std::span<std::uint8_t, 32> out);
void encode(const AffinePoint& p, std::span<std::uint8_t, 32> out);

// Decodes 32 bytes: y from bits 0..254, reduced mod p when at or above p;
// x = +-sqrt((y^2 - 1) / (d y^2 + 1)) with the parity in bit 255; x = 0 with
// bit 255 set is taken as x = 0. nullopt when the ratio has no square root.
// Cost: one pow22523 and about 12 muls; not constant-time in the result.
std::optional<AffinePoint> decode(std::span<const std::uint8_t, 32> in);

// y of an encoding when bits 0..254 are canonical (below p); nullopt
// otherwise. Bit 255 is ignored. Cost: one from_bytes and one to_bytes.
std::optional<FieldElement> canonical_y(std::span<const std::uint8_t, 32> in);

// decode restricted to the one encoding of each point: nullopt as well when
// y is not below p or when bit 255 is set on x = 0. Exactly the 32-byte
// strings that encode() produces decode, so comparing decoded points is
// comparing encodings. Cost: decode plus one to_bytes.
std::optional<AffinePoint> decode_strict(std::span<const std::uint8_t, 32> in);

}  // namespace torvel::ed25519::backend::arith
