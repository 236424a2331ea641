// The verification kernel of a vector backend (check_verification_equations
// of its scalar_mult.h) against the portable path, encode([s]B - [k]A) == r
// lane by lane: random and extreme scalars (the recodings' largest digits,
// 0, L - 1), honest signatures and every byte of their R flipped, every lane
// mask alone and among other groups of one call, and the CCTV vectors
// (small- and mixed-order keys and R, non-canonical encodings).
//
// Included by test_vector_backends.cc (built without vector flags), which
// runs the cases on each vector backend with a policy type `Kernel`: LANES
// and MAX_GROUPS_PER_CALL of the backend, Group (the fields of its
// VerificationGroup) and check(groups, verdicts), its kernel through the
// backend's adapter (vector_kernels.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/common/sha512.h"
#include "crypto/ed25519/ed25519.h"
#include "reference/hex.h"

namespace torvel::ed25519::backend::kernel_cases {

using Bytes32 = std::array<std::uint8_t, 32>;

inline Bytes32 encoding_of(const arith::ProjectivePoint& p) {
  Bytes32 out;
  arith::encode(p, out);
  return out;
}

// A uniformly random scalar below L.
inline Bytes32 random_scalar(std::mt19937_64& rng) {
  std::array<std::uint8_t, 64> wide;
  for (auto& b : wide) b = static_cast<std::uint8_t>(rng());
  Bytes32 s;
  scalar_reduce(wide, s);
  return s;
}

// One lane's inputs: the key point, S, k and the R to compare against.
struct Lane {
  arith::AffinePoint key;
  Bytes32 s, k, r;
};

// The portable verdict: encode([s]B - [k]A) == r.
inline bool portable_verdict(const Lane& lane) {
  return encoding_of(portable::double_mul_base_vartime(lane.s, arith::negate(lane.key), lane.k)) == lane.r;
}

// A lane whose r is the correct encoding, so the portable verdict is true.
inline Lane matching_lane(const arith::AffinePoint& key, const Bytes32& s, const Bytes32& k) {
  Lane lane{key, s, k, {}};
  lane.r = encoding_of(portable::double_mul_base_vartime(s, arith::negate(key), k));
  return lane;
}

inline arith::AffinePoint random_key(std::mt19937_64& rng) {
  return arith::to_affine(portable::mul_base(random_scalar(rng)));
}

// The scalar whose `count` lowest `width`-bit chunks all hold `chunk`.
inline Bytes32 repeated_chunks(int width, std::uint32_t chunk, int count) {
  Bytes32 out{};
  for (int i = 0; i < count; ++i) {
    for (int b = 0; b < width; ++b) {
      const int bit = width * i + b;
      out[bit / 8] |= static_cast<std::uint8_t>(((chunk >> b) & 1) << (bit % 8));
    }
  }
  return out;
}

// Runs the kernel once on several groups (groups[g]: up to LANES lanes, run
// with masks[g]; null pointers in the ignored lanes) and checks every
// verdict bit against the portable path.
template <class Kernel>
void check_groups(const std::vector<std::vector<Lane>>& groups, const std::vector<std::uint8_t>& masks) {
  std::vector<typename Kernel::Group> inputs(groups.size());
  std::vector<std::uint8_t> expected(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    inputs[g] = typename Kernel::Group{};
    inputs[g].lane_mask = masks[g];
    for (std::size_t i = 0; i < Kernel::LANES && i < groups[g].size(); ++i) {
      if (((masks[g] >> i) & 1) == 0) continue;
      const Lane& lane = groups[g][i];
      inputs[g].key_points[i] = &lane.key;
      inputs[g].s[i] = lane.s.data();
      inputs[g].k[i] = lane.k.data();
      inputs[g].r[i] = lane.r.data();
      expected[g] |= static_cast<std::uint8_t>(portable_verdict(lane) ? 1u << i : 0u);
    }
  }
  std::vector<std::uint8_t> got(groups.size());
  Kernel::check(inputs, got);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(got[g], expected[g]) << "group " << g << " of " << groups.size() << ", mask "
                                   << static_cast<int>(masks[g]);
  }
}

// Runs all lanes in full groups (the last one padded by repetition), as many
// groups per kernel call as it takes.
template <class Kernel>
void check_all(const std::vector<Lane>& lanes) {
  constexpr std::uint8_t FULL = static_cast<std::uint8_t>((1u << Kernel::LANES) - 1);
  std::vector<std::vector<Lane>> groups;
  for (std::size_t start = 0; start < lanes.size(); start += Kernel::LANES) {
    std::vector<Lane> group;
    for (std::size_t i = 0; i < Kernel::LANES; ++i) group.push_back(lanes[(start + i) % lanes.size()]);
    groups.push_back(group);
    if (groups.size() == Kernel::MAX_GROUPS_PER_CALL || start + Kernel::LANES >= lanes.size()) {
      check_groups<Kernel>(groups, std::vector<std::uint8_t>(groups.size(), FULL));
      groups.clear();
    }
  }
}

template <class Kernel>
void random_and_extreme_scalars_match_portable() {
  std::mt19937_64 rng(0xd0b1e);
  const Bytes32 zero{};
  const Bytes32 l_minus_1 = {0xec, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                             0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                             0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Every 5-bit chunk 16 and every 12-bit chunk 2048: each digit of the
  // IFMA kernel's recodings of k and S is then the most negative one (table
  // entries 16 and 2048, the last ones) with a carry into the next. (The
  // AVX2 kernel recodes the half-size split of k instead; its edges are in
  // strict_r_decoding_and_split_edges_match_portable.)
  const Bytes32 k_top_digits = repeated_chunks(5, 16, 50);
  const Bytes32 s_top_digits = repeated_chunks(12, 2048, 21);
  // Extreme (s, k) pairs, each also given a wrong R.
  const std::pair<Bytes32, Bytes32> extremes[] = {
      {zero, zero},           {zero, l_minus_1},    {l_minus_1, zero},
      {l_minus_1, l_minus_1}, {s_top_digits, zero}, {zero, k_top_digits},
      {s_top_digits, k_top_digits}};
  std::vector<Lane> lanes;
  for (const auto& [s, k] : extremes) {
    lanes.push_back(matching_lane(random_key(rng), s, k));
    Lane wrong = matching_lane(random_key(rng), s, k);
    wrong.r[7] ^= 0x20;
    lanes.push_back(wrong);
  }
  for (int i = 0; i < 34; ++i) {
    Lane lane = matching_lane(random_key(rng), random_scalar(rng), random_scalar(rng));
    if (i % 3 == 0) lane.r = random_scalar(rng);  // a wrong R
    lanes.push_back(lane);
  }
  check_all<Kernel>(lanes);
}

// R encodings that only a lenient decoding would take, and k whose split
// into half-size scalars is unusual. With S = k = 0 the equation's point is
// the identity, whose one encoding is 01 00 ... 00: the same with the sign
// bit set (x = 0 has no odd root), y = p + 1 (1 mod p) and y = p + 1 with
// the sign bit are all rejected, as are y values with no point. Then k = 0,
// 1, 2, 2^127 - 1, 2^127, 2^128 + 1 and 2^252 - 1 (short, boundary and long
// remainders for Euclid), each with its matching R and a wrong one.
template <class Kernel>
void strict_r_decoding_and_split_edges_match_portable() {
  std::mt19937_64 rng(0x5a17);
  const Bytes32 zero{};
  Bytes32 identity{};
  identity[0] = 1;
  Bytes32 identity_signed = identity;
  identity_signed[31] |= 0x80;
  Bytes32 y_p_plus_1;  // 2^255 - 18
  y_p_plus_1.fill(0xff);
  y_p_plus_1[0] = 0xee;
  y_p_plus_1[31] = 0x7f;
  Bytes32 y_p_plus_1_signed = y_p_plus_1;
  y_p_plus_1_signed[31] |= 0x80;
  std::vector<Lane> lanes;
  for (const Bytes32& r : {identity, identity_signed, y_p_plus_1, y_p_plus_1_signed}) {
    lanes.push_back(Lane{random_key(rng), zero, zero, r});
  }
  EXPECT_TRUE(portable_verdict(lanes[0]));
  for (std::size_t i = 1; i < lanes.size(); ++i) EXPECT_FALSE(portable_verdict(lanes[i]));
  // Small y values, some of them with no point (their lanes rejected).
  for (std::uint8_t y = 2; y < 10; ++y) {
    Bytes32 r{};
    r[0] = y;
    lanes.push_back(Lane{random_key(rng), random_scalar(rng), random_scalar(rng), r});
  }
  const auto power_of_two = [](int bit, int delta) {
    Bytes32 k{};
    k[static_cast<std::size_t>(bit / 8)] = static_cast<std::uint8_t>(1u << (bit % 8));
    if (delta < 0) {  // 2^bit - 1
      k = Bytes32{};
      for (int b = 0; b < bit; ++b) k[static_cast<std::size_t>(b / 8)] |= static_cast<std::uint8_t>(1u << (b % 8));
    } else {
      k[0] = static_cast<std::uint8_t>(k[0] + delta);
    }
    return k;
  };
  Bytes32 one{}, two{};
  one[0] = 1;
  two[0] = 2;
  for (const Bytes32& k : {zero, one, two, power_of_two(127, -1), power_of_two(127, 0), power_of_two(128, 1),
                           power_of_two(252, -1)}) {
    lanes.push_back(matching_lane(random_key(rng), random_scalar(rng), k));
    Lane wrong = matching_lane(random_key(rng), random_scalar(rng), k);
    wrong.r[3] ^= 0x08;
    lanes.push_back(wrong);
  }
  check_all<Kernel>(lanes);
}

// Honest signatures by keys from SigningKey, as the verifier fills the lanes
// (k hashed and reduced), all accepted; then every byte of R flipped (one
// bit per byte, rotating) across the lanes, all rejected.
template <class Kernel>
void real_signatures_verify_and_flipped_r_bytes_fail() {
  std::mt19937_64 rng(0x5167);
  std::vector<Lane> valid;
  for (std::size_t i = 0; i < 2 * Kernel::LANES; ++i) {
    std::array<std::uint8_t, 32> secret;
    for (auto& b : secret) b = static_cast<std::uint8_t>(rng());
    auto key = SigningKey::from_secret(secret);
    ASSERT_TRUE(std::holds_alternative<SigningKey>(key));
    const SigningKey& signing = std::get<SigningKey>(key);
    std::vector<std::uint8_t> message(i * 7);
    for (auto& b : message) b = static_cast<std::uint8_t>(rng());
    auto signature = signing.sign(message);
    ASSERT_TRUE(std::holds_alternative<Signature>(signature));
    const Signature& sig = std::get<Signature>(signature);
    const PublicKey& pk = signing.public_key();
    ASSERT_TRUE(pk.verify(message, sig));
    std::uint8_t digest[64];
    ASSERT_TRUE(sha512({std::span<const std::uint8_t>(sig.data(), 32), pk.encoding(), message}, digest));
    Lane lane;
    lane.key = pk.point();
    std::copy(sig.begin() + 32, sig.end(), lane.s.begin());
    scalar_reduce(digest, lane.k);
    std::copy(sig.begin(), sig.begin() + 32, lane.r.begin());
    ASSERT_TRUE(portable_verdict(lane));
    valid.push_back(lane);
  }
  check_all<Kernel>(valid);
  std::vector<Lane> flipped;
  for (int byte = 0; byte < 32; ++byte) {
    Lane lane = valid[static_cast<std::size_t>(byte) % valid.size()];
    lane.r[byte] ^= static_cast<std::uint8_t>(1u << (byte % 8));
    ASSERT_FALSE(portable_verdict(lane));
    flipped.push_back(lane);
  }
  check_all<Kernel>(flipped);
}

// Every lane mask (each subset of the lanes, full and empty included), alone
// and among other groups of one call, with every count of groups per call.
template <class Kernel>
void partial_lane_masks_match_portable() {
  constexpr int MASKS = 1 << Kernel::LANES;
  std::mt19937_64 rng(0x3a5c);
  std::vector<Lane> lanes;
  for (std::size_t i = 0; i < Kernel::LANES; ++i) {
    Lane lane = matching_lane(random_key(rng), random_scalar(rng), random_scalar(rng));
    if (i % 3 == 2) lane.r[0] ^= 1;
    lanes.push_back(lane);
  }
  for (int mask = 0; mask < MASKS; ++mask) check_groups<Kernel>({lanes}, {static_cast<std::uint8_t>(mask)});
  for (int mask = 0, call = 0; mask < MASKS || call < static_cast<int>(Kernel::MAX_GROUPS_PER_CALL); ++call) {
    std::vector<std::vector<Lane>> groups;
    std::vector<std::uint8_t> masks;
    const std::size_t count = 1 + static_cast<std::size_t>(call) % Kernel::MAX_GROUPS_PER_CALL;
    for (std::size_t g = 0; g < count; ++g, ++mask) {
      groups.push_back(lanes);
      masks.push_back(static_cast<std::uint8_t>(mask % MASKS));
    }
    check_groups<Kernel>(groups, masks);
  }
}

// The CCTV vectors whose key decodes and whose S is canonical (the lanes the
// verifier would hand the kernel), both verdicts among them.
template <class Kernel>
void cctv_vectors_match_portable() {
  std::ifstream in(std::string(TORVEL_TEST_DATA_DIR) + "/cctv-ed25519/ed25519vectors.json");
  ASSERT_TRUE(in.good());
  const nlohmann::json vectors = nlohmann::json::parse(in);
  std::vector<Lane> lanes;
  int accepted = 0;
  for (const auto& vector : vectors) {
    const std::vector<std::uint8_t> key = reference::from_hex(vector.at("key").get<std::string>());
    const std::vector<std::uint8_t> sig = reference::from_hex(vector.at("sig").get<std::string>());
    const std::string msg = vector.at("msg").get<std::string>();
    std::array<std::uint8_t, 32> key_bytes;
    std::copy(key.begin(), key.end(), key_bytes.begin());
    const std::optional<PublicKey> pk = PublicKey::from_bytes(key_bytes);
    Lane lane;
    std::copy(sig.begin() + 32, sig.end(), lane.s.begin());
    if (!pk || !scalar_is_canonical(lane.s)) continue;
    std::uint8_t digest[64];
    const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size());
    ASSERT_TRUE(sha512({std::span<const std::uint8_t>(sig.data(), 32), pk->encoding(), message}, digest));
    lane.key = pk->point();
    scalar_reduce(digest, lane.k);
    std::copy(sig.begin(), sig.begin() + 32, lane.r.begin());
    accepted += portable_verdict(lane) ? 1 : 0;
    lanes.push_back(lane);
  }
  // Enough of the file survives decoding and the S check, both verdicts occur.
  EXPECT_GT(lanes.size(), 400u);
  EXPECT_GT(accepted, 100);
  EXPECT_LT(accepted, static_cast<int>(lanes.size()));
  check_all<Kernel>(lanes);
}

}  // namespace torvel::ed25519::backend::kernel_cases
