// What a derived key and signature must equal, and how to say where they do
// not: OpenSSL's public key and signature for a seed and message, the point
// the engine decodes that public key to, and a description of every
// difference of an engine's encoding, point (fully reduced coordinates) and
// signature from them. Shared by the signing differential tool and the
// signing fuzz target; needs torvel_ed25519.
//
// Thread-safety: pure functions.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/ed25519.h"
#include "reference/hex.h"
#include "reference/openssl_ed25519.h"

namespace torvel::reference {

struct SigningReference {
  std::array<std::uint8_t, 32> public_key{};  // OpenSSL's
  std::array<std::uint8_t, 64> signature{};   // OpenSSL's
  ed25519::backend::arith::AffinePoint point{};  // public_key decoded (PublicKey::from_bytes)
};

// OpenSSL's key and signature for `secret` and `message`, with the key
// decoded; nullopt when OpenSSL fails or its key does not decode.
inline std::optional<SigningReference> signing_reference(std::span<const std::uint8_t, 32> secret,
                                                         std::span<const std::uint8_t> message) {
  const std::optional<OpensslSigned> expected = openssl_sign(secret, message);
  if (!expected) return std::nullopt;
  const std::optional<ed25519::PublicKey> decoded = ed25519::PublicKey::from_bytes(expected->public_key);
  if (!decoded) return std::nullopt;
  return SigningReference{expected->public_key, expected->signature, decoded->point()};
}

// Whether a is the one representation of its value: every limb below 2^51
// and the value below p = 2^255 - 19 (limbs 2^51 - 19, then four of 2^51 - 1).
inline bool fully_reduced(const ed25519::backend::arith::FieldElement& a) {
  using ed25519::backend::arith::FIELD_LIMB_MASK;
  bool top_limbs_all_ones = true;
  for (int i = 0; i < 5; ++i) {
    if (a.v[i] > FIELD_LIMB_MASK) return false;
    if (i > 0 && a.v[i] != FIELD_LIMB_MASK) top_limbs_all_ones = false;
  }
  return !(top_limbs_all_ones && a.v[0] >= FIELD_LIMB_MASK - 18);
}

// The limbs, most significant first, 13 hex digits each.
inline std::string limbs_hex(const ed25519::backend::arith::FieldElement& a) {
  std::string out;
  char limb[24];
  for (int i = 4; i >= 0; --i) {
    std::snprintf(limb, sizeof limb, "%s%013llx", i == 4 ? "" : ":", static_cast<unsigned long long>(a.v[i]));
    out += limb;
  }
  return out;
}

// "" when the encoding, the point and the signature equal the reference's
// (the point coordinate for coordinate, both fully reduced, limb for limb);
// otherwise one line per difference, each ending in a newline.
inline std::string signing_differences(std::span<const std::uint8_t, 32> encoding,
                                       const ed25519::backend::arith::AffinePoint& point,
                                       std::span<const std::uint8_t, 64> signature,
                                       const SigningReference& reference) {
  std::string out;
  if (!std::equal(encoding.begin(), encoding.end(), reference.public_key.begin())) {
    out += "    public key " + to_hex(encoding) + "\n      OpenSSL's " + to_hex(reference.public_key) + "\n";
  }
  const auto coordinate = [&](const char* name, const ed25519::backend::arith::FieldElement& got,
                              const ed25519::backend::arith::FieldElement& want) {
    const bool same = std::equal(std::begin(got.v), std::end(got.v), std::begin(want.v));
    if (same && fully_reduced(got)) return;
    out += std::string("    point ") + name + " " + limbs_hex(got) + (fully_reduced(got) ? "" : " (not fully reduced)") +
           "\n      decoded " + limbs_hex(want) + (fully_reduced(want) ? "" : " (not fully reduced)") + "\n";
  };
  coordinate("x", point.x, reference.point.x);
  coordinate("y", point.y, reference.point.y);
  if (!std::equal(signature.begin(), signature.end(), reference.signature.begin())) {
    out += "    signature " + to_hex(signature) + "\n      OpenSSL's " + to_hex(reference.signature) + "\n";
  }
  return out;
}

}  // namespace torvel::reference
