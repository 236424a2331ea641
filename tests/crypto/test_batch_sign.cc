// Batch key derivation and signing of every backend (through the dispatch)
// against the portable engine and OpenSSL's EVP Ed25519, and the scrub of
// stack and registers the vector backends run after their secret kernels:
//  - derive + sign for random seeds and messages of random lengths
//    0..300, for every count 1..17 and 64 (full and short final groups of
//    4 and 8 lanes): scalar, prefix, encoding, point and signature, and
//    nothing written past count;
//  - one input in every lane, next to different neighbours;
//  - the RFC 8032 section 7.1 vectors in one batch;
//  - each vector backend's scrub: the stack below the caller and the vector
//    (and for AVX-512 mask) registers.
// Cases of a backend the CPU lacks are skipped.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/arith/expanded_key.h"
#include "crypto/ed25519/ed25519.h"
#include "reference/hex.h"
#include "reference/openssl_ed25519.h"
#include "reference/rfc8032_vectors.h"
#if defined(__x86_64__)
#include "crypto/ed25519/backend/avx2/scrub.h"
#include "crypto/ed25519/backend/ifma/scrub.h"
#endif

namespace torvel::ed25519::backend {
namespace {

using arith::AffinePoint;
using Bytes = std::vector<std::uint8_t>;
using Bytes32 = std::array<std::uint8_t, 32>;
using reference::from_hex;
using reference::to_hex;

// The widest backend's lane count: two of its groups and a bit cover every
// group shape of every backend.
constexpr std::size_t MAX_LANES = 8;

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
// derive + sign against the portable engine and OpenSSL.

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
constexpr std::size_t GUARD = MAX_LANES;
constexpr std::uint8_t SENTINEL = 0xa5;

struct BatchOutput {
  std::vector<arith::ExpandedKey> keys;
  std::vector<std::array<std::uint8_t, 64>> signatures;
};

BatchOutput run_batch(Backend kind, const Batch& batch) {
  const std::size_t count = batch.seeds.size();
  BatchOutput out;
  out.keys.resize(count + GUARD);
  out.signatures.resize(count + GUARD);
  std::memset(out.keys.data(), SENTINEL, out.keys.size() * sizeof(arith::ExpandedKey));
  std::memset(out.signatures.data(), SENTINEL, out.signatures.size() * 64);
  const Operations& backend = operations(kind);
  EXPECT_TRUE(backend.derive(batch.seeds, std::span(out.keys).first(count)));
  std::vector<std::span<const std::uint8_t>> messages(batch.messages.begin(),
                                                      batch.messages.end());
  EXPECT_TRUE(backend.sign(std::span(out.keys).first(count), messages, std::span(out.signatures).first(count)));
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
    SCOPED_TRACE("entry " + std::to_string(i) + " of " + std::to_string(count) + ", message of " +
                 std::to_string(batch.messages[i].size()) + " bytes");
    const arith::ExpandedKey& key = out.keys[i];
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
    EXPECT_TRUE(all_sentinel(&out.keys[i], sizeof(arith::ExpandedKey))) << "key " << i << " written";
    EXPECT_TRUE(all_sentinel(out.signatures[i].data(), 64)) << "signature " << i << " written";
  }
}

// Every backend this build has; each test skips the ones this CPU lacks.
class BatchSign : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (!supported(GetParam())) GTEST_SKIP() << backend_name(GetParam()) << " is not supported by this CPU";
  }
};

// Every call size up to two groups of the widest backend and a bit, and a
// full call of 64.
TEST_P(BatchSign, EveryCountMatchesPortableAndOpenssl) {
  for (const std::size_t count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 64}) {
    SCOPED_TRACE(count);
    const Batch batch = random_batch(count, 0xba7c'4000'0000'0000ULL + count);
    expect_matches_references(batch, run_batch(GetParam(), batch));
  }
}

TEST_P(BatchSign, CountZeroWritesNothing) {
  const Batch batch = random_batch(0, 1);
  const BatchOutput out = run_batch(GetParam(), batch);
  for (std::size_t i = 0; i < GUARD; ++i) {
    EXPECT_TRUE(all_sentinel(&out.keys[i], sizeof(arith::ExpandedKey)));
    EXPECT_TRUE(all_sentinel(out.signatures[i].data(), 64));
  }
}

// One seed and message in every lane of two groups, next to entries that
// differ: the result must not depend on the lane or the neighbours.
TEST_P(BatchSign, SameInputGivesSameResultInEveryLane) {
  Batch batch = random_batch(2 * MAX_LANES + 3, 77);
  for (std::size_t i = 0; i < batch.seeds.size(); i += 2) {
    batch.seeds[i] = batch.seeds[0];
    batch.messages[i] = batch.messages[0];
  }
  const BatchOutput out = run_batch(GetParam(), batch);
  expect_matches_references(batch, out);
  for (std::size_t i = 2; i < batch.seeds.size(); i += 2) {
    EXPECT_EQ(to_hex(out.signatures[i]), to_hex(out.signatures[0])) << "entry " << i;
  }
}

// ---------------------------------------------------------------------------
// RFC 8032 section 7.1, all five vectors in one batch.

TEST_P(BatchSign, Rfc8032Vectors) {
  Batch batch;
  for (const auto& v : torvel::reference::RFC8032_VECTORS) {
    const Bytes secret = from_hex(v.secret);
    Bytes32 seed;
    std::copy(secret.begin(), secret.end(), seed.begin());
    batch.seeds.push_back(seed);
    batch.messages.push_back(from_hex(v.message));
  }
  const BatchOutput out = run_batch(GetParam(), batch);
  ASSERT_EQ(batch.messages[3].size(), 1023u) << "TEST 1024 transcription";
  for (std::size_t i = 0; i < std::size(torvel::reference::RFC8032_VECTORS); ++i) {
    SCOPED_TRACE(torvel::reference::RFC8032_VECTORS[i].label);
    EXPECT_EQ(hex_of(out.keys[i].encoding), torvel::reference::RFC8032_VECTORS[i].public_key);
    EXPECT_EQ(to_hex(out.signatures[i]), torvel::reference::RFC8032_VECTORS[i].signature);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, BatchSign, ::testing::ValuesIn(BUILT_BACKENDS),
                         [](const ::testing::TestParamInfo<Backend>& info) { return std::string(backend_name(info.param)); });

#if defined(__x86_64__)
// ---------------------------------------------------------------------------
// The stack scrub each vector backend runs after its secret kernels. The
// control run without a scrub shows the probe does see what was left. (Each
// backend's register clearing is tested with its own code, in
// test_vector_backends.)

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

struct VectorScrub {
  Backend kind;
  void (*scrub)();
};
constexpr VectorScrub VECTOR_SCRUBS[] = {{Backend::avx512_ifma, ifma::scrub_after_secret_kernels},
                                         {Backend::avx2, avx2::scrub_after_secret_kernels}};

TEST(Scrub, EachVectorBackendClearsTheStackBelowTheCaller) {
  leave_bytes_on_stack();
  EXPECT_GE(left_bytes_below(), LEFT_BYTES / 2) << "control: the probe must see what was left";
  for (const VectorScrub& vector : VECTOR_SCRUBS) {
    if (!supported(vector.kind)) continue;
    SCOPED_TRACE(backend_name(vector.kind));
    leave_bytes_on_stack();
    vector.scrub();
    EXPECT_LT(left_bytes_below(), 64u);
  }
}
#endif

}  // namespace
}  // namespace torvel::ed25519::backend
