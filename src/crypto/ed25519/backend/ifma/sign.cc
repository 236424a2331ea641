// Batch key derivation and signing: groups of eight lanes through the 8-lane
// SHA-512 and fixed-base multiplication, the projective results of all
// groups of a call normalised with one shared inversion, and the scalar
// arithmetic mod L eight lanes at a time (scalar.h).
#include "crypto/ed25519/backend/ifma/sign.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "crypto/ed25519/backend/ifma/scalar.h"
#include "crypto/ed25519/backend/ifma/scalar_mult.h"
#include "crypto/ed25519/backend/ifma/scrub.h"
#include "crypto/ed25519/backend/ifma/sha512x8.h"

namespace torvel::ed25519::backend::ifma {
namespace {

// The nonces r of one group, a row per lane (unused lanes: zero).
struct GroupNonces {
  std::uint8_t r[LANES][32];
};

std::size_t group_count(std::size_t count) { return (count + LANES - 1) / LANES; }

// Lanes of group g that hold real entries (1..8).
std::size_t lanes_in_group(std::size_t count, std::size_t g) {
  return std::min(LANES, count - g * LANES);
}

template <typename T>
void wipe(std::vector<T>& v) {
  OPENSSL_cleanse(v.data(), v.size() * sizeof(T));
}

// The affine coordinates of every lane of every group, as canonical bytes:
// x = X/Z and y = Y/Z with one inversion shared by all groups. The points
// are public once normalised; their projective form is not, so `points` is
// wiped here. Out: x_bytes/y_bytes[g * 8 + lane].
void normalise(std::vector<Projective52x8>& points,
               std::vector<std::array<std::uint8_t, 32>>& x_bytes,
               std::vector<std::array<std::uint8_t, 32>>& y_bytes) {
  const std::size_t groups = points.size();
  std::vector<Fe52x8> z(groups), z_inverse(groups);
  for (std::size_t g = 0; g < groups; ++g) z[g] = points[g].Z;
  invert_batch(z, z_inverse);
  x_bytes.resize(groups * LANES);
  y_bytes.resize(groups * LANES);
  for (std::size_t g = 0; g < groups; ++g) {
    std::uint8_t x[LANES][32], y[LANES][32];
    to_bytes(mul(points[g].X, z_inverse[g]), x);
    to_bytes(mul(points[g].Y, z_inverse[g]), y);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      std::copy(x[lane], x[lane] + 32, x_bytes[g * LANES + lane].begin());
      std::copy(y[lane], y[lane] + 32, y_bytes[g * LANES + lane].begin());
    }
  }
  wipe(z);
  wipe(z_inverse);
  wipe(points);
}

// The 32-byte point encoding from canonical affine coordinate bytes.
void encode_affine(const std::array<std::uint8_t, 32>& x, const std::array<std::uint8_t, 32>& y,
                   std::uint8_t* out) {
  std::copy(y.begin(), y.end(), out);
  out[31] = static_cast<std::uint8_t>(out[31] | (x[0] & 1) << 7);
}

}  // namespace

void derive_keys(const std::uint8_t (*seeds)[32], std::size_t count, ExpandedKey* keys) {
  if (count == 0) return;
  const std::size_t groups = group_count(count);
  std::vector<Projective52x8> points(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t lanes = lanes_in_group(count, g);
    Sha512x8Input inputs[LANES] = {};
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      inputs[lane].pieces[0] = seeds[g * LANES + lane];
    }
    // Unused lanes keep zero digests, hence the zero scalar.
    std::uint8_t digests[LANES][64] = {};
    sha512_x8(inputs, lanes, digests);
    std::uint8_t scalars[LANES][32] = {};
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      ExpandedKey& key = keys[g * LANES + lane];
      std::copy(digests[lane], digests[lane] + 32, scalars[lane]);
      // Pruning: clear the cofactor bits and bit 255, set bit 254.
      scalars[lane][0] &= 248;
      scalars[lane][31] &= 127;
      scalars[lane][31] |= 64;
      std::copy(scalars[lane], scalars[lane] + 32, key.scalar);
      std::copy(digests[lane] + 32, digests[lane] + 64, key.prefix);
    }
    OPENSSL_cleanse(digests, sizeof(digests));
    Extended52x8 a = mul_base_x8(scalars);
    OPENSSL_cleanse(scalars, sizeof(scalars));
    points[g] = Projective52x8{a.X, a.Y, a.Z};
    OPENSSL_cleanse(&a, sizeof(a));  // returned through this frame
  }

  std::vector<std::array<std::uint8_t, 32>> x_bytes, y_bytes;
  normalise(points, x_bytes, y_bytes);
  for (std::size_t i = 0; i < count; ++i) {
    ExpandedKey& key = keys[i];
    key.point.x = portable::from_bytes(x_bytes[i]);
    key.point.y = portable::from_bytes(y_bytes[i]);
    encode_affine(x_bytes[i], y_bytes[i], key.encoding);
  }
  scrub_after_secret_kernels();
}

void sign(const ExpandedKey* keys, const std::span<const std::uint8_t>* messages,
          std::size_t count, std::uint8_t (*signatures)[64]) {
  if (count == 0) return;
  const std::size_t groups = group_count(count);
  std::vector<Projective52x8> points(groups);
  std::vector<GroupNonces> nonces(groups);  // r per signature (secret)

  // r = SHA-512(prefix || M) mod L and R = [r]B, a group at a time.
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t lanes = lanes_in_group(count, g);
    Sha512x8Input inputs[LANES] = {};
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      const std::size_t i = g * LANES + lane;
      inputs[lane].pieces[0] = keys[i].prefix;
      inputs[lane].pieces[1] = messages[i];
    }
    std::uint8_t digests[LANES][64] = {};
    sha512_x8(inputs, lanes, digests);
    // Unused lanes: zero digests, hence the zero scalar.
    std::uint8_t (&r)[LANES][32] = nonces[g].r;
    scalar_reduce_x8(digests, r);
    OPENSSL_cleanse(digests, sizeof(digests));
    Extended52x8 big_r = mul_base_x8(r);
    points[g] = Projective52x8{big_r.X, big_r.Y, big_r.Z};
    OPENSSL_cleanse(&big_r, sizeof(big_r));  // returned through this frame
  }

  std::vector<std::array<std::uint8_t, 32>> x_bytes, y_bytes;
  normalise(points, x_bytes, y_bytes);
  for (std::size_t i = 0; i < count; ++i) encode_affine(x_bytes[i], y_bytes[i], signatures[i]);

  // k = SHA-512(R || A || M) mod L (public) and S = (r + k s) mod L.
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t lanes = lanes_in_group(count, g);
    Sha512x8Input inputs[LANES] = {};
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      const std::size_t i = g * LANES + lane;
      inputs[lane].pieces[0] = std::span<const std::uint8_t>(signatures[i], 32);
      inputs[lane].pieces[1] = keys[i].encoding;
      inputs[lane].pieces[2] = messages[i];
    }
    // Unused lanes: k = 0, s = 0 and r = 0, so S = 0, not written.
    std::uint8_t digests[LANES][64] = {};
    sha512_x8(inputs, lanes, digests);
    std::uint8_t k[LANES][32], s[LANES][32] = {}, big_s[LANES][32];
    scalar_reduce_x8(digests, k);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      std::copy(keys[g * LANES + lane].scalar, keys[g * LANES + lane].scalar + 32, s[lane]);
    }
    scalar_mul_add_x8(k, s, nonces[g].r, big_s);
    OPENSSL_cleanse(s, sizeof(s));
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      std::copy(big_s[lane], big_s[lane] + 32, signatures[g * LANES + lane] + 32);
    }
  }
  wipe(nonces);
  scrub_after_secret_kernels();
}

}  // namespace torvel::ed25519::backend::ifma
