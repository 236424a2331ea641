// The 8-lane scalar arithmetic mod L (backend/ifma/scalar.h) lane by lane
// against the portable scalar_reduce / scalar_mul_add and against OpenSSL
// BIGNUM: edge values (0, L - 1, L, L + 1, multiples of L and their
// neighbours, 2^252, 2^255 - 1, 2^256 - 1, 2^260 +- 1 at the split of a
// 64-byte input, 2^512 - 1) and random values. Each table of cases runs in
// groups of eight different values, once for every rotation of the table
// against the lanes, so every case meets every lane and a lane mix-up or a
// lane-dependent fault shows. Every test skips without AVX-512 IFMA.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/ifma/lanes.h"
#include "crypto/ed25519/backend/ifma/scalar.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "reference/bignum.h"
#include "reference/hex.h"

namespace torvel::ed25519::backend::ifma {
namespace {

#define SKIP_WITHOUT_IFMA()                                               \
  do {                                                                    \
    if (!cpu_has_avx512_ifma()) GTEST_SKIP() << "CPU lacks AVX-512 IFMA"; \
  } while (0)

using reference::Bn;
using reference::bn_le;
using reference::bn_new;
using reference::le_bytes;
using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

// 2^e.
Bn pow2(int e) {
  Bn r = bn_new();
  BN_zero(r.get());
  BN_set_bit(r.get(), e);
  return r;
}

// k * L + d for a small signed d (the caller keeps the result in range).
Bn multiple_of_l(std::uint64_t k, int d) {
  Bn r = bn_new();
  BN_copy(r.get(), reference::L());
  BN_mul_word(r.get(), k);
  if (d >= 0) {
    BN_add_word(r.get(), static_cast<BN_ULONG>(d));
  } else {
    BN_sub_word(r.get(), static_cast<BN_ULONG>(-d));
  }
  return r;
}

Bn plus(Bn a, int d) {
  if (d >= 0) {
    BN_add_word(a.get(), static_cast<BN_ULONG>(d));
  } else {
    BN_sub_word(a.get(), static_cast<BN_ULONG>(-d));
  }
  return a;
}

// (a * b + c) mod L by BIGNUM, as 32 bytes.
Bytes32 expected_mul_add(const Bytes32& a, const Bytes32& b, const Bytes32& c) {
  Bn t = bn_new();
  BN_mul(t.get(), bn_le(a).get(), bn_le(b).get(), reference::bn_ctx());
  BN_add(t.get(), t.get(), bn_le(c).get());
  return le_bytes<32>(reference::bn_mod(t.get(), reference::L()).get());
}

std::string hex(std::span<const std::uint8_t> bytes) {
  return reference::to_hex(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// ---------------------------------------------------------------------------
// scalar_reduce_x8

std::vector<Bytes64> reduce_cases() {
  std::vector<Bn> values;
  values.push_back(plus(pow2(0), -1));  // 0
  values.push_back(pow2(0));            // 1
  for (int d : {-1, 0, 1}) values.push_back(multiple_of_l(1, d));
  values.push_back(pow2(252));
  values.push_back(plus(pow2(255), -1));
  values.push_back(plus(pow2(256), -1));
  values.push_back(pow2(256));
  // The split into 260 low bits and the rest.
  for (int d : {-1, 0, 1}) values.push_back(plus(pow2(260), d));
  values.push_back(plus(pow2(512), -1));
  values.push_back(plus(pow2(511), -1));
  values.push_back(pow2(511));
  // Multiples of L around 2^256, 2^260 and the largest below 2^512, each
  // with its neighbours.
  Bn max_k = bn_new();
  BN_div(max_k.get(), nullptr, plus(pow2(512), -2).get(), reference::L(), reference::bn_ctx());
  const std::uint64_t k_small[] = {2, 7, 15, 16, 17, 255, 4096, 0xffffffffffffffffULL};
  for (std::uint64_t k : k_small) {
    for (int d : {-1, 0, 1}) values.push_back(multiple_of_l(k, d));
  }
  for (int d : {-1, 0, 1}) {
    Bn v = bn_new();
    BN_mul(v.get(), max_k.get(), reference::L(), reference::bn_ctx());
    values.push_back(plus(std::move(v), d));
  }
  // L * 2^m +- 1 reaching the top byte.
  for (int m : {8, 64, 200, 259}) {
    for (int d : {-1, 1}) {
      Bn v = bn_new();
      BN_lshift(v.get(), reference::L(), m);
      values.push_back(plus(std::move(v), d));
    }
  }
  std::vector<Bytes64> cases;
  for (const Bn& v : values) {
    const auto bytes = le_bytes<64>(v.get());
    cases.emplace_back();
    std::copy(bytes.begin(), bytes.end(), cases.back().begin());
  }
  // Random values, from full 512-bit down to single-word ones.
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 200; ++i) {
    Bytes64 b{};
    const int len = i < 100 ? 64 : 1 + i % 64;
    for (int j = 0; j < len; ++j) b[j] = static_cast<std::uint8_t>(rng());
    cases.push_back(b);
  }
  return cases;
}

// Runs every case through every lane: group g at rotation `shift` puts
// cases[(8 g + lane + shift) mod n] in lane `lane`.
TEST(IfmaScalarReduce, EveryLaneMatchesPortableAndBignum) {
  SKIP_WITHOUT_IFMA();
  const std::vector<Bytes64> cases = reduce_cases();
  const std::size_t n = cases.size();
  ASSERT_GE(n, 2 * LANES);
  for (std::size_t shift = 0; shift < LANES; ++shift) {
    for (std::size_t g = 0; g * LANES < n; ++g) {
      std::uint8_t in[LANES][64];
      std::size_t index[LANES];
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        index[lane] = (g * LANES + lane + shift) % n;
        std::copy(cases[index[lane]].begin(), cases[index[lane]].end(), in[lane]);
      }
      std::uint8_t out[LANES][32];
      scalar_reduce_x8(in, out);
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        const Bytes64& x = cases[index[lane]];
        Bytes32 portable;
        scalar_reduce(x, portable);
        const Bytes32 bignum =
            le_bytes<32>(reference::bn_mod(bn_le(x).get(), reference::L()).get());
        const Bytes32 got = std::to_array(out[lane]);
        SCOPED_TRACE("lane " + std::to_string(lane) + " in " + hex(x));
        EXPECT_EQ(hex(got), hex(bignum));
        EXPECT_EQ(hex(got), hex(portable));
      }
    }
  }
}

// The output may not depend on a neighbour: the same value in one lane with
// all-zero and all-ones neighbours gives the same bytes.
TEST(IfmaScalarReduce, LaneIgnoresItsNeighbours) {
  SKIP_WITHOUT_IFMA();
  const std::vector<Bytes64> cases = reduce_cases();
  for (std::size_t c = 0; c < cases.size(); c += 7) {
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      std::uint8_t zeros[LANES][64] = {}, ones[LANES][64];
      std::fill(&ones[0][0], &ones[0][0] + sizeof(ones), std::uint8_t{0xff});
      std::copy(cases[c].begin(), cases[c].end(), zeros[lane]);
      std::copy(cases[c].begin(), cases[c].end(), ones[lane]);
      std::uint8_t out_zeros[LANES][32], out_ones[LANES][32];
      scalar_reduce_x8(zeros, out_zeros);
      scalar_reduce_x8(ones, out_ones);
      EXPECT_EQ(hex(out_zeros[lane]), hex(out_ones[lane])) << "case " << c << " lane " << lane;
    }
  }
}

// ---------------------------------------------------------------------------
// scalar_mul_add_x8

struct MulAddCase {
  Bytes32 a, b, c;
};

Bytes32 bytes32(const Bn& v) { return le_bytes<32>(v.get()); }

std::vector<MulAddCase> mul_add_cases() {
  // Edge values; a pair is used when a * b < 2^511, as the interface asks.
  std::vector<Bytes32> edges;
  edges.push_back(bytes32(plus(pow2(0), -1)));
  edges.push_back(bytes32(pow2(0)));
  for (int d : {-1, 0, 1}) edges.push_back(bytes32(multiple_of_l(1, d)));
  for (int d : {-1, 0, 1}) edges.push_back(bytes32(multiple_of_l(15, d)));
  edges.push_back(bytes32(pow2(252)));
  edges.push_back(bytes32(plus(pow2(254), 0)));
  edges.push_back(bytes32(plus(pow2(255), -1)));
  edges.push_back(bytes32(pow2(255)));
  edges.push_back(bytes32(plus(pow2(256), -1)));
  const std::vector<Bytes32> addends = {
      bytes32(plus(pow2(0), -1)), bytes32(multiple_of_l(1, -1)), bytes32(multiple_of_l(1, 0)),
      bytes32(multiple_of_l(1, 1)), bytes32(multiple_of_l(15, 0)),
      bytes32(plus(pow2(256), -1))};
  const Bn limit = pow2(511);
  std::vector<MulAddCase> cases;
  std::size_t turn = 0;
  for (const Bytes32& a : edges) {
    for (const Bytes32& b : edges) {
      Bn product = bn_new();
      BN_mul(product.get(), bn_le(a).get(), bn_le(b).get(), reference::bn_ctx());
      if (BN_cmp(product.get(), limit.get()) >= 0) continue;
      cases.push_back({a, b, addends[turn++ % addends.size()]});
    }
  }
  // Random: a any 256-bit value, b below 2^255 (and swapped), c any
  // 256-bit value; then the signing shape, k and r below L and a pruned
  // secret scalar.
  std::mt19937_64 rng(7);
  auto random_bytes = [&rng] {
    Bytes32 x;
    for (auto& byte : x) byte = static_cast<std::uint8_t>(rng());
    return x;
  };
  auto below_l = [&](Bytes32 x) {
    return bytes32(reference::bn_mod(bn_le(x).get(), reference::L()));
  };
  for (int i = 0; i < 120; ++i) {
    Bytes32 a = random_bytes(), b = random_bytes(), c = random_bytes();
    b[31] &= 0x7f;
    if (i % 2) std::swap(a, b);
    cases.push_back({a, b, c});
  }
  for (int i = 0; i < 80; ++i) {
    Bytes32 s = random_bytes();
    s[0] &= 248;
    s[31] = static_cast<std::uint8_t>((s[31] & 127) | 64);
    cases.push_back({below_l(random_bytes()), s, below_l(random_bytes())});
  }
  return cases;
}

TEST(IfmaScalarMulAdd, EveryLaneMatchesPortableAndBignum) {
  SKIP_WITHOUT_IFMA();
  const std::vector<MulAddCase> cases = mul_add_cases();
  const std::size_t n = cases.size();
  ASSERT_GE(n, 2 * LANES);
  for (std::size_t shift = 0; shift < LANES; ++shift) {
    for (std::size_t g = 0; g * LANES < n; ++g) {
      std::uint8_t a[LANES][32], b[LANES][32], c[LANES][32], out[LANES][32];
      std::size_t index[LANES];
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        index[lane] = (g * LANES + lane + shift) % n;
        const MulAddCase& x = cases[index[lane]];
        std::copy(x.a.begin(), x.a.end(), a[lane]);
        std::copy(x.b.begin(), x.b.end(), b[lane]);
        std::copy(x.c.begin(), x.c.end(), c[lane]);
      }
      scalar_mul_add_x8(a, b, c, out);
      for (std::size_t lane = 0; lane < LANES; ++lane) {
        const MulAddCase& x = cases[index[lane]];
        Bytes32 portable;
        scalar_mul_add(x.a, x.b, x.c, portable);
        const Bytes32 got = std::to_array(out[lane]);
        SCOPED_TRACE("lane " + std::to_string(lane) + " a " + hex(x.a) + " b " + hex(x.b) +
                     " c " + hex(x.c));
        EXPECT_EQ(hex(got), hex(expected_mul_add(x.a, x.b, x.c)));
        EXPECT_EQ(hex(got), hex(portable));
      }
    }
  }
}

// The output may be the same array as an input (all loads come first).
TEST(IfmaScalarMulAdd, OutputMayBeAnInput) {
  SKIP_WITHOUT_IFMA();
  const std::vector<MulAddCase> cases = mul_add_cases();
  std::uint8_t a[LANES][32], b[LANES][32], c[LANES][32], separate[LANES][32];
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    const MulAddCase& x = cases[cases.size() - 1 - 3 * lane];
    std::copy(x.a.begin(), x.a.end(), a[lane]);
    std::copy(x.b.begin(), x.b.end(), b[lane]);
    std::copy(x.c.begin(), x.c.end(), c[lane]);
  }
  scalar_mul_add_x8(a, b, c, separate);
  scalar_mul_add_x8(a, b, c, c);  // in place over the addend
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    EXPECT_EQ(hex(c[lane]), hex(separate[lane])) << "lane " << lane;
  }
}

}  // namespace
}  // namespace torvel::ed25519::backend::ifma
