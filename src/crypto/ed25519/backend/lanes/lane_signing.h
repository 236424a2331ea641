// Batch key derivation and signing for the vector backends (ifma/sign,
// avx2/sign), whatever their lane count: the inputs go through the backend's
// multi-lane SHA-512 and fixed-base multiplication a group of lanes at a
// time, the projective results of all groups of a call are normalised with
// one shared inversion, and the scalar arithmetic mod L runs a group at a
// time. Results are byte for byte those of SigningKey::from_secret and
// SigningKey::sign (RFC 8032 sections 5.1.5 and 5.1.6).
//
// A backend instantiates these templates in its own translation unit (with
// its instruction-set flags) with a policy type `Lanes` that has:
//  - LANES, the group width; Point, its projective point (members X, Y, Z)
//    and Fe, its field element; HashInput, its hash input (pieces[0..2]);
//  - hash(inputs, count, digests), the multi-lane SHA-512 (count <= LANES;
//    digests of unused lanes untouched);
//  - reduce(digests, out) and mul_add(k, s, r, out): (digest mod L) and
//    (r + k s mod L) for every lane, constant-time;
//  - mul_base(scalars), the constant-time [s]B for every lane, in a form
//    with (at least) the members X, Y, Z of Point;
//  - invert_batch(z, z_inverse) (constant-time), mul(a, b) and to_bytes(a,
//    out) of the backend's field;
//  - scrub(), clearing the stack and registers its secret kernels used.
//
// Thread-safety: pure functions over their arguments and constant tables;
// concurrent calls on disjoint outputs are safe.
//
// Constant-time: seeds, scalars, prefixes, nonces and their digests decide
// no branch, address or gather index here, and the policy's functions give
// the same guarantee; only public values (the points A and R once
// normalised, lengths, counts) take variable-time paths (to_bytes of the
// affine coordinates). Every secret intermediate kept in memory (digests,
// scalars, nonces, the projective coordinates of A and R, which depend on
// the digit chain) is wiped with OPENSSL_cleanse, and each function ends
// with the policy's scrub: that is what makes the public-input multi-lane
// SHA-512 fit for the seed and prefix || M hashes, its message schedule and
// state copies living in the registers and stack area the scrub clears.
#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/ed25519/backend/arith/expanded_key.h"
#include "crypto/ed25519/engine.h"

namespace torvel::ed25519::backend {

namespace lane_signing_detail {

// The canonical affine coordinates of one lane's point. A type of each
// backend's own (it depends on Lanes, which each backend defines in its
// own translation unit): out-of-line code for containers of it, compiled
// with that backend's instruction-set flags, has internal linkage, so the
// linker can never pick it for other code, as it could for a container of a
// plain std::array.
template <class Lanes>
struct AffineBytes {
  std::array<std::uint8_t, 32> x, y;
};

template <typename T>
void wipe(std::vector<T>& v) {
  OPENSSL_cleanse(v.data(), v.size() * sizeof(T));
}

// The affine coordinates of every lane of every group, as canonical bytes:
// x = X/Z and y = Y/Z with one inversion shared by all groups. The points
// are public once normalised; their projective form is not, so `points` is
// wiped here. Out: affine[g * LANES + lane].
template <class Lanes>
void normalise(std::vector<typename Lanes::Point>& points, std::vector<AffineBytes<Lanes>>& affine) {
  constexpr std::size_t LANES = Lanes::LANES;
  const std::size_t groups = points.size();
  std::vector<typename Lanes::Fe> z(groups), z_inverse(groups);
  for (std::size_t g = 0; g < groups; ++g) z[g] = points[g].Z;
  Lanes::invert_batch(z, z_inverse);
  affine.resize(groups * LANES);
  for (std::size_t g = 0; g < groups; ++g) {
    std::uint8_t x[LANES][32], y[LANES][32];
    Lanes::to_bytes(Lanes::mul(points[g].X, z_inverse[g]), x);
    Lanes::to_bytes(Lanes::mul(points[g].Y, z_inverse[g]), y);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      std::copy(x[lane], x[lane] + 32, affine[g * LANES + lane].x.begin());
      std::copy(y[lane], y[lane] + 32, affine[g * LANES + lane].y.begin());
    }
  }
  wipe(z);
  wipe(z_inverse);
  wipe(points);
}

// out = [scalars]B for every lane, projective. The multiplication's own
// result depends on the secret digit chain; it is wiped where it lands.
template <class Lanes>
void mul_base_projective(const std::uint8_t (&scalars)[Lanes::LANES][32], typename Lanes::Point& out) {
  auto p = Lanes::mul_base(scalars);
  out = typename Lanes::Point{p.X, p.Y, p.Z};
  OPENSSL_cleanse(&p, sizeof(p));
}

// The 32-byte point encoding from canonical affine coordinate bytes.
template <class Lanes>
void encode_affine(const AffineBytes<Lanes>& point, std::uint8_t* out) {
  std::copy(point.y.begin(), point.y.end(), out);
  out[31] = static_cast<std::uint8_t>(out[31] | (point.x[0] & 1) << 7);
}

}  // namespace lane_signing_detail

// keys[i] from seeds[i] for every i: h = SHA-512(seed), scalar = pruned
// low half of h, prefix = high half, point = [scalar]B fully reduced,
// encoding = its encoding.
//
// In: count = seeds.size() == keys.size(), any size (0 does nothing); seeds
// and keys do not overlap. Out: keys[0..count) fully written; nothing else.
// Seeds are processed in groups of LANES; a final short group runs with its
// unused lanes hashing nothing (their digests stay zero) and multiplying the
// zero scalar, and nothing of those lanes is written. All groups of one call
// share one field inversion for the affine conversion.
template <class Lanes>
void derive_keys_in_groups(std::span<const Seed> seeds, std::span<arith::ExpandedKey> keys) {
  constexpr std::size_t LANES = Lanes::LANES;
  const std::size_t count = seeds.size();
  if (count == 0) return;
  const std::size_t groups = (count + LANES - 1) / LANES;
  std::vector<typename Lanes::Point> points(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t lanes = std::min(LANES, count - g * LANES);
    typename Lanes::HashInput inputs[LANES] = {};
    for (std::size_t lane = 0; lane < lanes; ++lane) inputs[lane].pieces[0] = seeds[g * LANES + lane];
    // Unused lanes keep zero digests, hence the zero scalar.
    std::uint8_t digests[LANES][64] = {};
    Lanes::hash(inputs, lanes, digests);
    std::uint8_t scalars[LANES][32] = {};
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      arith::ExpandedKey& key = keys[g * LANES + lane];
      std::copy(digests[lane], digests[lane] + 32, scalars[lane]);
      // Pruning: clear the cofactor bits and bit 255, set bit 254.
      scalars[lane][0] &= 248;
      scalars[lane][31] &= 127;
      scalars[lane][31] |= 64;
      std::copy(scalars[lane], scalars[lane] + 32, key.scalar);
      std::copy(digests[lane] + 32, digests[lane] + 64, key.prefix);
    }
    OPENSSL_cleanse(digests, sizeof(digests));
    lane_signing_detail::mul_base_projective<Lanes>(scalars, points[g]);
    OPENSSL_cleanse(scalars, sizeof(scalars));
  }

  std::vector<lane_signing_detail::AffineBytes<Lanes>> affine;
  lane_signing_detail::normalise<Lanes>(points, affine);
  for (std::size_t i = 0; i < count; ++i) {
    arith::ExpandedKey& key = keys[i];
    arith::set_point(key, affine[i].x, affine[i].y);
    lane_signing_detail::encode_affine(affine[i], key.encoding);
  }
  Lanes::scrub();
}

// signatures[i] = the Ed25519 signature by keys[i] of messages[i], for
// every i: r = SHA-512(prefix || M) mod L, R = [r]B, k = SHA-512(R || A ||
// M) mod L, S = (r + k s) mod L, signature = encode(R) || S.
//
// In: keys[i] as derive_keys_in_groups writes them (scalar below 2^255);
// messages of any lengths (0 included); count = keys.size() ==
// messages.size() == signatures.size(), any size. signatures does not
// overlap the keys or messages. Out: signatures[0..count) fully written;
// nothing else. Groups and the final short group as in derive_keys_in_groups
// (unused lanes hash nothing, keep a zero digest and so multiply the zero
// scalar); all groups of a call share one inversion for the encodings of R.
template <class Lanes>
void sign_in_groups(std::span<const arith::ExpandedKey> keys, std::span<const std::span<const std::uint8_t>> messages,
                    std::span<Signature> signatures) {
  constexpr std::size_t LANES = Lanes::LANES;
  const std::size_t count = keys.size();
  if (count == 0) return;
  struct GroupNonces {
    std::uint8_t r[LANES][32];
  };
  const std::size_t groups = (count + LANES - 1) / LANES;
  std::vector<typename Lanes::Point> points(groups);
  std::vector<GroupNonces> nonces(groups);  // r per signature (secret)

  // r = SHA-512(prefix || M) mod L and R = [r]B, a group at a time.
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t lanes = std::min(LANES, count - g * LANES);
    typename Lanes::HashInput inputs[LANES] = {};
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      const std::size_t i = g * LANES + lane;
      inputs[lane].pieces[0] = keys[i].prefix;
      inputs[lane].pieces[1] = messages[i];
    }
    std::uint8_t digests[LANES][64] = {};
    Lanes::hash(inputs, lanes, digests);
    // Unused lanes: zero digests, hence the zero scalar.
    Lanes::reduce(digests, nonces[g].r);
    OPENSSL_cleanse(digests, sizeof(digests));
    lane_signing_detail::mul_base_projective<Lanes>(nonces[g].r, points[g]);
  }

  std::vector<lane_signing_detail::AffineBytes<Lanes>> affine;
  lane_signing_detail::normalise<Lanes>(points, affine);
  for (std::size_t i = 0; i < count; ++i) lane_signing_detail::encode_affine(affine[i], signatures[i].data());

  // k = SHA-512(R || A || M) mod L (public) and S = (r + k s) mod L.
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t lanes = std::min(LANES, count - g * LANES);
    typename Lanes::HashInput inputs[LANES] = {};
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      const std::size_t i = g * LANES + lane;
      inputs[lane].pieces[0] = std::span<const std::uint8_t>(signatures[i]).first<32>();
      inputs[lane].pieces[1] = keys[i].encoding;
      inputs[lane].pieces[2] = messages[i];
    }
    // Unused lanes: k = 0, s = 0 and r = 0, so S = 0, not written.
    std::uint8_t digests[LANES][64] = {};
    Lanes::hash(inputs, lanes, digests);
    std::uint8_t k[LANES][32], s[LANES][32] = {}, big_s[LANES][32];
    Lanes::reduce(digests, k);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      std::copy(keys[g * LANES + lane].scalar, keys[g * LANES + lane].scalar + 32, s[lane]);
    }
    Lanes::mul_add(k, s, nonces[g].r, big_s);
    OPENSSL_cleanse(s, sizeof(s));
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      std::copy(big_s[lane], big_s[lane] + 32, signatures[g * LANES + lane].begin() + 32);
    }
  }
  lane_signing_detail::wipe(nonces);
  Lanes::scrub();
}

}  // namespace torvel::ed25519::backend
