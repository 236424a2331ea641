// The AVX-512 IFMA batch key derivation and signing against the portable
// engine and OpenSSL's EVP Ed25519, lane by lane:
//  - mul_base_x8 alone against the portable mul_base for edge scalars (0,
//    1, L - 1, 2^255 - 1, digits all -8, carries through every digit) at
//    every lane position;
//  - derive_keys + sign for random seeds and messages of random lengths
//    0..300, for every count 1..17 and 64 (full and short final groups):
//    scalar, prefix, encoding, point and signature, and nothing written past
//    count;
//  - the RFC 8032 section 7.1 vectors in one batch;
//  - the stack and register scrub that follows the secret kernels.
// Every test skips when the CPU lacks AVX-512 IFMA.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/expanded_key.h"
#include "crypto/ed25519/backend/ifma/scalar_mult.h"
#include "crypto/ed25519/backend/ifma/scrub.h"
#include "crypto/ed25519/backend/ifma/sign.h"
#include "crypto/ed25519/ed25519.h"
#include "crypto/ed25519/backend/portable/field.h"
#include "crypto/ed25519/backend/portable/point.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "reference/hex.h"
#include "reference/openssl_ed25519.h"
#include "reference/rfc8032_vectors.h"

namespace torvel::ed25519::backend::ifma {
namespace {

using namespace portable;

using Bytes = std::vector<std::uint8_t>;
using Bytes32 = std::array<std::uint8_t, 32>;
using reference::from_hex;
using reference::to_hex;

// ---------------------------------------------------------------------------
// Independent references.

// The portable element for lane `lane` of a, from its 52-bit limbs through
// bytes (value below 2^256 for tight limbs): bits 0..254 by from_bytes,
// bit 255 folded back as 19.
FieldElement lane_value(const Fe52x8& a, int lane) {
  alignas(64) std::uint64_t limbs[5][LANES];
  for (int i = 0; i < 5; ++i) _mm512_store_si512(limbs[i], a.v[i]);
  std::array<std::uint8_t, 33> bytes{};
  unsigned __int128 acc = 0;
  int bits = 0, out = 0;
  for (int i = 0; i < 5; ++i) {
    acc |= static_cast<unsigned __int128>(limbs[i][lane]) << bits;
    bits += 52;
    while (bits >= 8 && out < 33) {
      bytes[out++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  while (out < 33) {
    bytes[out++] = static_cast<std::uint8_t>(acc);
    acc >>= 8;
  }
  const std::uint64_t high =
      static_cast<std::uint64_t>(bytes[31] >> 7) | std::uint64_t{bytes[32]} << 1;
  Bytes32 low;
  std::copy(bytes.begin(), bytes.begin() + 32, low.begin());
  low[31] &= 0x7f;
  return carry(add(from_bytes(low), FieldElement{{19 * high, 0, 0, 0, 0}}));
}

Bytes32 canonical(const FieldElement& a) {
  Bytes32 out;
  to_bytes(a, out);
  return out;
}

Bytes32 encoding_of(const ProjectivePoint& p) {
  Bytes32 out;
  encode(p, out);
  return out;
}

// SHA-512 by OpenSSL's one-shot digest (not the engine's wrapper).
std::array<std::uint8_t, 64> openssl_sha512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha512(), nullptr), 1);
  return out;
}

using OpensslResult = reference::OpensslSigned;

OpensslResult openssl_sign(const Bytes32& seed, std::span<const std::uint8_t> message) {
  const std::optional<OpensslResult> result = reference::openssl_sign(seed, message);
  EXPECT_TRUE(result.has_value()) << "OpenSSL Ed25519 signing failed";
  return result.value_or(OpensslResult{});
}

SigningKey portable_key(const Bytes32& seed) {
  auto result = SigningKey::from_secret(seed);
  EXPECT_TRUE(std::holds_alternative<SigningKey>(result));
  return std::move(std::get<SigningKey>(result));
}

Signature portable_sign(const SigningKey& key, std::span<const std::uint8_t> message) {
  auto result = key.sign(message);
  EXPECT_TRUE(std::holds_alternative<Signature>(result));
  return std::get<Signature>(result);
}

// ---------------------------------------------------------------------------
// mul_base_x8 against mul_base.

Bytes32 scalar_from_hex(std::string_view big_endian_hex) {
  const Bytes be = from_hex(big_endian_hex);
  Bytes32 le{};
  std::reverse_copy(be.begin(), be.end(), le.begin());
  return le;
}

struct EdgeScalar {
  const char* name;
  Bytes32 value;
};

std::vector<EdgeScalar> edge_scalars() {
  std::vector<EdgeScalar> cases = {
      {"zero", Bytes32{}},
      {"one", scalar_from_hex("01")},
      {"L-1", scalar_from_hex("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ec")},
      {"L", scalar_from_hex("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed")},
      {"2^255-1",
       scalar_from_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff")},
      // Nibbles 8, 7, 7, ...: every digit -8 (the carry makes each 7 an 8),
      // the top one +8.
      {"digits all -8, top +8",
       scalar_from_hex("7777777777777777777777777777777777777777777777777777777777777778")},
      // Nibbles 8 everywhere: -8, then -7 (8 plus the carry) in every digit.
      {"nibbles all 8",
       scalar_from_hex("0888888888888888888888888888888888888888888888888888888888888888")},
      // Digits +7 everywhere (no carries).
      {"digits all +7",
       scalar_from_hex("7777777777777777777777777777777777777777777777777777777777777777")},
      {"2^254 (pruning's bit)", scalar_from_hex("40" + std::string(62, '0'))},
      {"digit -8 at every fourth position",
       scalar_from_hex("0800080008000800080008000800080008000800080008000800080008000800")},
  };
  std::mt19937_64 rng(0x5eed'ba5e'0f00'0001ULL);
  for (int i = 0; i < 6; ++i) {
    Bytes32 s;
    for (auto& b : s) b = static_cast<std::uint8_t>(rng());
    s[31] &= 0x7f;
    cases.push_back({"random", s});
  }
  return cases;
}

TEST(MulBaseX8, MatchesPortableForEdgeScalarsAtEveryLane) {
  const std::vector<EdgeScalar> cases = edge_scalars();
  const std::size_t n = cases.size();
  ASSERT_GE(n, static_cast<std::size_t>(LANES));
  // Rotation `shift` puts case (lane + shift) % n into lane `lane`, so over
  // n rotations every case runs in every lane, next to different neighbours.
  for (std::size_t shift = 0; shift < n; ++shift) {
    std::uint8_t scalars[LANES][32];
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      const Bytes32& s = cases[(lane + shift) % n].value;
      std::copy(s.begin(), s.end(), scalars[lane]);
    }
    const Extended52x8 result = mul_base_x8(scalars);
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      const EdgeScalar& c = cases[(lane + shift) % n];
      SCOPED_TRACE(std::string(c.name) + " " + to_hex(c.value) + " in lane " +
                   std::to_string(lane));
      const ExtendedPoint got{lane_value(result.X, lane), lane_value(result.Y, lane),
                              lane_value(result.Z, lane), lane_value(result.T, lane)};
      const ExtendedPoint want = mul_base(c.value);
      EXPECT_EQ(encoding_of(to_projective(got)), encoding_of(to_projective(want)));
      // T is consistent: T Z = X Y.
      EXPECT_EQ(canonical(mul(got.T, got.Z)), canonical(mul(got.X, got.Y)));
      const AffinePoint got_affine = to_affine(got), want_affine = to_affine(want);
      EXPECT_EQ(canonical(got_affine.x), canonical(want_affine.x));
      EXPECT_EQ(canonical(got_affine.y), canonical(want_affine.y));
    }
  }
}

// ---------------------------------------------------------------------------
// derive_keys + sign against the portable engine and OpenSSL.

struct Batch {
  std::vector<Bytes32> seeds;
  std::vector<Bytes> messages;
};

Batch random_batch(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Batch b;
  b.seeds.resize(count);
  b.messages.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (auto& byte : b.seeds[i]) byte = static_cast<std::uint8_t>(rng());
    b.messages[i].resize(rng() % 301);  // 0..300 bytes
    for (auto& byte : b.messages[i]) byte = static_cast<std::uint8_t>(rng());
  }
  return b;
}

// Room for this many entries past count, filled with a sentinel byte that
// must survive: nothing of an unused lane is written.
constexpr std::size_t GUARD = LANES;
constexpr std::uint8_t SENTINEL = 0xa5;

struct BatchOutput {
  std::vector<ExpandedKey> keys;
  std::vector<std::array<std::uint8_t, 64>> signatures;
};

BatchOutput run_batch(const Batch& batch) {
  const std::size_t count = batch.seeds.size();
  BatchOutput out;
  out.keys.resize(count + GUARD);
  out.signatures.resize(count + GUARD);
  std::memset(out.keys.data(), SENTINEL, out.keys.size() * sizeof(ExpandedKey));
  std::memset(out.signatures.data(), SENTINEL, out.signatures.size() * 64);
  std::vector<std::uint8_t> seed_bytes(32 * count);
  for (std::size_t i = 0; i < count; ++i) {
    std::copy(batch.seeds[i].begin(), batch.seeds[i].end(), seed_bytes.begin() + 32 * i);
  }
  derive_keys(reinterpret_cast<const std::uint8_t(*)[32]>(seed_bytes.data()), count,
              out.keys.data());
  std::vector<std::span<const std::uint8_t>> messages(batch.messages.begin(),
                                                      batch.messages.end());
  sign(out.keys.data(), messages.data(), count,
       reinterpret_cast<std::uint8_t(*)[64]>(out.signatures.data()));
  return out;
}

bool all_sentinel(const void* p, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(p);
  return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == SENTINEL; });
}

template <std::size_t N>
std::string hex_of(const std::uint8_t (&a)[N]) {
  return to_hex(std::span<const std::uint8_t>(a, N));
}

void expect_matches_references(const Batch& batch, const BatchOutput& out) {
  const std::size_t count = batch.seeds.size();
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i) + " of " + std::to_string(count) + " (lane " +
                 std::to_string(i % LANES) + "), message of " +
                 std::to_string(batch.messages[i].size()) + " bytes");
    const ExpandedKey& key = out.keys[i];
    const SigningKey reference = portable_key(batch.seeds[i]);
    const OpensslResult openssl = openssl_sign(batch.seeds[i], batch.messages[i]);

    // Secret half: SHA-512(seed), low half pruned.
    std::array<std::uint8_t, 64> h = openssl_sha512(batch.seeds[i]);
    h[0] &= 248;
    h[31] = static_cast<std::uint8_t>((h[31] & 127) | 64);
    EXPECT_EQ(hex_of(key.scalar), to_hex(std::span(h).first(32)));
    EXPECT_EQ(hex_of(key.prefix), to_hex(std::span(h).last(32)));

    // Public half: encoding and fully reduced point.
    EXPECT_EQ(hex_of(key.encoding), to_hex(reference.public_key().encoding()));
    EXPECT_EQ(hex_of(key.encoding), to_hex(openssl.public_key));
    const AffinePoint& want = reference.public_key().point();
    EXPECT_TRUE(std::equal(key.point.x.v, key.point.x.v + 5, want.x.v)) << "x limbs";
    EXPECT_TRUE(std::equal(key.point.y.v, key.point.y.v + 5, want.y.v)) << "y limbs";

    const Signature portable = portable_sign(reference, batch.messages[i]);
    EXPECT_EQ(to_hex(out.signatures[i]), to_hex(portable));
    EXPECT_EQ(to_hex(out.signatures[i]), to_hex(openssl.signature));
  }
  for (std::size_t i = count; i < count + GUARD; ++i) {
    EXPECT_TRUE(all_sentinel(&out.keys[i], sizeof(ExpandedKey))) << "key " << i << " written";
    EXPECT_TRUE(all_sentinel(out.signatures[i].data(), 64)) << "signature " << i << " written";
  }
}

// Every call size up to two groups and a bit, and a full call of 64. A plain
// loop rather than a parameterised suite: gtest's registration of the latter
// is template code compiled here with the AVX-512 flags and runs before
// main(), where it would fault on a CPU without them.
TEST(BatchSign, EveryCountMatchesPortableAndOpenssl) {
  for (const std::size_t count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 64}) {
    SCOPED_TRACE(count);
    const Batch batch = random_batch(count, 0xba7c'4000'0000'0000ULL + count);
    expect_matches_references(batch, run_batch(batch));
  }
}

TEST(BatchSign, CountZeroWritesNothing) {
  const Batch batch = random_batch(0, 1);
  const BatchOutput out = run_batch(batch);
  for (std::size_t i = 0; i < GUARD; ++i) {
    EXPECT_TRUE(all_sentinel(&out.keys[i], sizeof(ExpandedKey)));
    EXPECT_TRUE(all_sentinel(out.signatures[i].data(), 64));
  }
}

// One seed and message in every lane of two groups, next to entries that
// differ: the result must not depend on the lane or the neighbours.
TEST(BatchSign, SameInputGivesSameResultInEveryLane) {
  Batch batch = random_batch(2 * LANES + 3, 77);
  for (std::size_t i = 0; i < batch.seeds.size(); i += 2) {
    batch.seeds[i] = batch.seeds[0];
    batch.messages[i] = batch.messages[0];
  }
  const BatchOutput out = run_batch(batch);
  expect_matches_references(batch, out);
  for (std::size_t i = 2; i < batch.seeds.size(); i += 2) {
    EXPECT_EQ(to_hex(out.signatures[i]), to_hex(out.signatures[0])) << "entry " << i;
  }
}

// ---------------------------------------------------------------------------
// The scrub run after the secret kernels: stack below the caller and vector
// and mask registers. Each check has a control run without the scrub that
// shows the probe does see what was left.

constexpr std::size_t LEFT_BYTES = 8192;
constexpr std::uint8_t LEFT_VALUE = 0xc3;

[[gnu::noinline]] void leave_bytes_on_stack() {
  unsigned char buffer[LEFT_BYTES];
  std::memset(buffer, LEFT_VALUE, sizeof(buffer));
  asm volatile("" : : "r"(buffer) : "memory");  // the stores stay
}

// Bytes equal to LEFT_VALUE in the SCRUB_STACK_BYTES below the caller's
// frame, where the frames of the calls it just made were.
[[gnu::noinline]] std::size_t left_bytes_below() {
  unsigned char region[SCRUB_STACK_BYTES];
  asm volatile("" : "=m"(region));  // its bytes are whatever the stack held
  return static_cast<std::size_t>(std::count(region, region + sizeof(region), LEFT_VALUE));
}

TEST(Scrub, ClearsTheStackBelowTheCaller) {
  leave_bytes_on_stack();
  // Control: the probe sees (nearly all of) what was left.
  EXPECT_GE(left_bytes_below(), LEFT_BYTES / 2);
  leave_bytes_on_stack();
  scrub_after_secret_kernels();
  EXPECT_LT(left_bytes_below(), 64u);
}

struct RegisterProbe {
  alignas(64) std::uint64_t xmm0[2], zmm16[8], zmm31[8];
  std::uint64_t k1, k7;
};

// Sets zmm0, zmm16, zmm31, k1 and k7 to all ones, optionally scrubs, and
// reads them back (of zmm0 only the low 128 bits: the compiler may put a
// vzeroupper before the read, which clears the rest of zmm0-15 anyway).
[[gnu::noinline]] RegisterProbe registers_after(bool scrub) {
  asm volatile(
      "vpternlogq $0xff, %%zmm0, %%zmm0, %%zmm0\n\t"
      "vpternlogq $0xff, %%zmm16, %%zmm16, %%zmm16\n\t"
      "vpternlogq $0xff, %%zmm31, %%zmm31, %%zmm31\n\t"
      "kxnorq %%k1, %%k1, %%k1\n\t"
      "kxnorq %%k7, %%k7, %%k7" ::: "xmm0", "xmm16", "xmm31", "k1", "k7");
  if (scrub) scrub_after_secret_kernels();
  RegisterProbe p;
  asm volatile(
      "vmovdqu64 %%xmm0, %0\n\t"
      "vmovdqu64 %%zmm16, %1\n\t"
      "vmovdqu64 %%zmm31, %2\n\t"
      "kmovq %%k1, %3\n\t"
      "kmovq %%k7, %4"
      : "=m"(p.xmm0), "=m"(p.zmm16), "=m"(p.zmm31), "=r"(p.k1), "=r"(p.k7));
  return p;
}

TEST(Scrub, ZeroesVectorAndMaskRegisters) {
  const auto all = [](const auto& v, std::uint64_t x) {
    return std::all_of(std::begin(v), std::end(v), [x](std::uint64_t w) { return w == x; });
  };
  const RegisterProbe control = registers_after(false);
  EXPECT_TRUE(all(control.xmm0, ~0ull) && all(control.zmm16, ~0ull) && all(control.zmm31, ~0ull))
      << "control: the probe must read the registers back";
  EXPECT_EQ(control.k1 & control.k7, ~0ull);
  const RegisterProbe scrubbed = registers_after(true);
  EXPECT_TRUE(all(scrubbed.xmm0, 0)) << "zmm0";
  EXPECT_TRUE(all(scrubbed.zmm16, 0)) << "zmm16";
  EXPECT_TRUE(all(scrubbed.zmm31, 0)) << "zmm31";
  EXPECT_EQ(scrubbed.k1, 0u);
  EXPECT_EQ(scrubbed.k7, 0u);
}

// ---------------------------------------------------------------------------
// RFC 8032 section 7.1, all five vectors in one batch.

TEST(BatchSign, Rfc8032Vectors) {
  Batch batch;
  for (const auto& v : torvel::reference::RFC8032_VECTORS) {
    const Bytes secret = from_hex(v.secret);
    Bytes32 seed;
    std::copy(secret.begin(), secret.end(), seed.begin());
    batch.seeds.push_back(seed);
    batch.messages.push_back(from_hex(v.message));
  }
  const BatchOutput out = run_batch(batch);
  ASSERT_EQ(batch.messages[3].size(), 1023u) << "TEST 1024 transcription";
  for (std::size_t i = 0; i < std::size(torvel::reference::RFC8032_VECTORS); ++i) {
    SCOPED_TRACE(torvel::reference::RFC8032_VECTORS[i].label);
    EXPECT_EQ(hex_of(out.keys[i].encoding), torvel::reference::RFC8032_VECTORS[i].public_key);
    EXPECT_EQ(to_hex(out.signatures[i]), torvel::reference::RFC8032_VECTORS[i].signature);
  }
}

}  // namespace
}  // namespace torvel::ed25519::backend::ifma
