// Known-answer and edge-case vectors for the Ed25519 engine:
//  - RFC 8032 section 7.1 (key derivation, deterministic signing, verification);
//  - the CCTV "ed25519vectors" set of low-order / non-canonical edge cases,
//    whose expected verdicts follow from the engine's cofactorless rule with
//    byte-wise R comparison;
//  - Wycheproof's EdDSA verification set.
// The JSON files are copies kept under tests/data; TORVEL_TEST_DATA_DIR points
// there (absolute source path, set by tests/crypto/vectors.cmake).

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/batch.h"
#include "crypto/ed25519/ed25519.h"
#include "reference/hex.h"
#include "reference/rfc8032_vectors.h"

namespace {

namespace ed = torvel::ed25519;
using Bytes = std::vector<std::uint8_t>;
using torvel::reference::from_hex;
using torvel::reference::to_hex;

template <std::size_t N>
std::array<std::uint8_t, N> to_array(const Bytes& bytes) {
  if (bytes.size() != N) throw std::invalid_argument("wrong length: " + std::to_string(bytes.size()));
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

ed::SigningKey derive(const std::array<std::uint8_t, ed::SECRET_KEY_BYTES>& secret) {
  auto result = ed::SigningKey::from_secret(secret);
  if (auto* error = std::get_if<ed::SignError>(&result)) {
    throw std::runtime_error("from_secret failed: " + error->description);
  }
  return std::move(std::get<ed::SigningKey>(result));
}

ed::Signature sign(const ed::SigningKey& key, std::span<const std::uint8_t> message) {
  auto result = key.sign(message);
  if (auto* error = std::get_if<ed::SignError>(&result)) {
    throw std::runtime_error("sign failed: " + error->description);
  }
  return std::get<ed::Signature>(result);
}

// Verdict of the engine on raw bytes, as a ledger would compute it: a key or
// signature of the wrong length, or a key that does not decode, is a rejection.
bool verify_raw(const Bytes& key, const Bytes& message, const Bytes& signature) {
  if (key.size() != ed::PUBLIC_KEY_BYTES || signature.size() != ed::SIGNATURE_BYTES) return false;
  const auto key_bytes = to_array<ed::PUBLIC_KEY_BYTES>(key);
  const std::optional<ed::PublicKey> public_key = ed::PublicKey::from_bytes(key_bytes);
  if (!public_key) return false;
  return public_key->verify(message, to_array<ed::SIGNATURE_BYTES>(signature));
}

nlohmann::json load_json(const std::string& relative_path) {
  const std::string path = std::string(TORVEL_TEST_DATA_DIR) + "/" + relative_path;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  return nlohmann::json::parse(in);
}

// The group order L = 2^252 + 27742317777372353535851937790883648493,
// little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Returns the signature with S replaced by S + L. The result satisfies the
// verification equation just as the original does, so only the S < L range
// check can reject it (signature malleability).
ed::Signature add_group_order_to_s(const ed::Signature& signature) {
  ed::Signature out = signature;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = unsigned{signature[32 + i]} + kGroupOrder[i] + carry;
    out[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return out;
}

// ---------------------------------------------------------------------------
// RFC 8032 section 7.1


class Rfc8032 : public ::testing::TestWithParam<torvel::reference::Rfc8032Vector> {};

// Derivation and signing reproduce the published bytes; verification accepts
// the published signature under both the derived and the decoded key.
TEST_P(Rfc8032, DerivesSignsAndVerifies) {
  const torvel::reference::Rfc8032Vector& vector = GetParam();
  const Bytes message = from_hex(vector.message);
  ASSERT_EQ(message.size(), vector.message_length);
  const auto secret = to_array<ed::SECRET_KEY_BYTES>(from_hex(vector.secret));
  const auto expected_public = to_array<ed::PUBLIC_KEY_BYTES>(from_hex(vector.public_key));
  const auto expected_signature = to_array<ed::SIGNATURE_BYTES>(from_hex(vector.signature));

  const ed::SigningKey key = derive(secret);
  EXPECT_EQ(to_hex(key.public_key().encoding()), vector.public_key);
  EXPECT_EQ(to_hex(sign(key, message)), vector.signature);
  EXPECT_TRUE(key.public_key().verify(message, expected_signature));

  const std::optional<ed::PublicKey> decoded = ed::PublicKey::from_bytes(expected_public);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->encoding(), expected_public);
  EXPECT_TRUE(decoded->verify(message, expected_signature));
}

// The batch path gives the published key and signature on every backend the
// CPU supports, alone and at every position of a batch
// of all five vectors.
TEST(Rfc8032Batch, DerivesAndSignsOnEveryBackend) {
  const auto& vectors = torvel::reference::RFC8032_VECTORS;
  std::vector<ed::Seed> seeds;
  std::vector<Bytes> messages;
  for (const auto& vector : vectors) {
    seeds.push_back(to_array<ed::SECRET_KEY_BYTES>(from_hex(vector.secret)));
    messages.push_back(from_hex(vector.message));
  }
  for (const ed::Backend backend : ed::BUILT_BACKENDS) {
    if (!ed::supported(backend)) continue;
    SCOPED_TRACE(ed::backend_name(backend));
    for (const std::size_t first : {std::size_t{0}, std::size(vectors) - 1}) {  // whole batch, then the last alone
      const std::size_t count = std::size(vectors) - first;
      ed::SigningKeyBatch batch;
      ASSERT_FALSE(batch.derive(std::span(seeds).subspan(first), backend).has_value());
      const std::vector<std::span<const std::uint8_t>> views(messages.begin() + first, messages.end());
      std::vector<ed::Signature> signatures(count);
      ASSERT_FALSE(batch.sign(views, signatures).has_value());
      for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(vectors[first + i].label);
        EXPECT_EQ(to_hex(batch.public_key(i).encoding()), vectors[first + i].public_key);
        EXPECT_EQ(to_hex(signatures[i]), vectors[first + i].signature);
      }
    }
  }
}

// The published signature must not verify once anything it covers changes:
// another message, a flipped bit in R or S, or S replaced by S + L.
TEST_P(Rfc8032, RejectsAlteredSignatures) {
  const torvel::reference::Rfc8032Vector& vector = GetParam();
  Bytes message = from_hex(vector.message);
  const auto public_bytes = to_array<ed::PUBLIC_KEY_BYTES>(from_hex(vector.public_key));
  const auto signature = to_array<ed::SIGNATURE_BYTES>(from_hex(vector.signature));
  const std::optional<ed::PublicKey> key = ed::PublicKey::from_bytes(public_bytes);
  ASSERT_TRUE(key.has_value());

  EXPECT_FALSE(key->verify(message, add_group_order_to_s(signature))) << "S + L accepted";

  ed::Signature flipped_r = signature;
  flipped_r[0] ^= 0x01;
  EXPECT_FALSE(key->verify(message, flipped_r)) << "R bit flip accepted";

  ed::Signature flipped_s = signature;
  flipped_s[32] ^= 0x01;
  EXPECT_FALSE(key->verify(message, flipped_s)) << "S bit flip accepted";

  Bytes longer = message;
  longer.push_back(0x00);
  EXPECT_FALSE(key->verify(longer, signature)) << "appended byte accepted";
  if (!message.empty()) {
    message.back() ^= 0x80;
    EXPECT_FALSE(key->verify(message, signature)) << "changed last byte accepted";
  }
}

INSTANTIATE_TEST_SUITE_P(Section71, Rfc8032, ::testing::ValuesIn(torvel::reference::RFC8032_VECTORS),
                         [](const ::testing::TestParamInfo<torvel::reference::Rfc8032Vector>& info) {
                           return std::string(info.param.label);
                         });

// ---------------------------------------------------------------------------
// CCTV ed25519vectors: 914 signatures over low-order and non-canonical points.
//
// The engine decodes keys leniently and compares R byte-wise against the
// canonical encoding of [S]B - [k]A with no cofactor. Hence it must reject
// exactly the vectors flagged non_canonical_R (R never equals a canonical
// encoding) and low_order_residue (the equation only holds up to a small-order
// term), and accept every other vector, including non-canonical A and
// low-order A or R.

std::vector<std::string> flags_of(const nlohmann::json& vector) {
  std::vector<std::string> flags;
  if (vector.contains("flags") && vector["flags"].is_array()) {
    for (const auto& flag : vector["flags"]) flags.push_back(flag.get<std::string>());
  }
  return flags;
}

// One vector from a data file: raw bytes, the expected verdict and a
// description for failure messages.
struct RawCase {
  Bytes key;
  Bytes message;
  Bytes signature;
  bool expected;
  std::string description;
};

// How the verdicts are computed: one PublicKey::verify per vector, or one
// batch over all vectors on a given backend (full groups and a masked final
// group on the vector backends).
enum class Mode { single, batch_portable, batch_avx512_ifma, batch_avx2 };

std::string mode_name(const testing::TestParamInfo<Mode>& info) {
  switch (info.param) {
    case Mode::single: return "single";
    case Mode::batch_portable: return "batch_portable";
    case Mode::batch_avx512_ifma: return "batch_avx512_ifma";
    case Mode::batch_avx2: return "batch_avx2";
  }
  return "unknown";
}

// The backend a batch mode runs on.
ed::Backend kind_of(Mode mode) {
  switch (mode) {
    case Mode::batch_avx512_ifma: return ed::Backend::avx512_ifma;
    case Mode::batch_avx2: return ed::Backend::avx2;
    default: return ed::Backend::portable;
  }
}

std::vector<bool> verdicts(const std::vector<RawCase>& cases, Mode mode) {
  std::vector<bool> out(cases.size(), false);
  if (mode == Mode::single) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      out[i] = verify_raw(cases[i].key, cases[i].message, cases[i].signature);
    }
    return out;
  }
  // Keys that fail to decode and wrongly sized inputs are rejections, as in
  // verify_raw; the rest go to the backend in one batch.
  std::vector<ed::PublicKey> keys;
  std::vector<ed::Signature> signatures;
  std::vector<std::size_t> batched;
  keys.reserve(cases.size());
  signatures.reserve(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RawCase& c = cases[i];
    if (c.key.size() != ed::PUBLIC_KEY_BYTES || c.signature.size() != ed::SIGNATURE_BYTES) continue;
    const auto key = ed::PublicKey::from_bytes(to_array<ed::PUBLIC_KEY_BYTES>(c.key));
    if (!key) continue;
    keys.push_back(*key);
    signatures.push_back(to_array<ed::SIGNATURE_BYTES>(c.signature));
    batched.push_back(i);
  }
  std::vector<ed::VerifyRequest> requests;
  for (std::size_t j = 0; j < batched.size(); ++j) {
    requests.push_back(ed::verify_request(keys[j], cases[batched[j]].message, signatures[j]));
  }
  const std::unique_ptr<bool[]> results(new bool[requests.size()]);
  ed::verify_batch(kind_of(mode), requests, std::span(results.get(), requests.size()));
  for (std::size_t j = 0; j < batched.size(); ++j) out[batched[j]] = results[j];
  return out;
}

class Vectors : public testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (GetParam() != Mode::single && !ed::supported(kind_of(GetParam()))) {
      GTEST_SKIP() << "this CPU lacks " << ed::backend_name(kind_of(GetParam()));
    }
  }

  // Checks every verdict against its expectation; returns how many accepted.
  int check(const std::vector<RawCase>& cases) {
    const std::vector<bool> got = verdicts(cases, GetParam());
    int accepted = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(got[i], cases[i].expected)
          << cases[i].description << ": expected " << (cases[i].expected ? "accept" : "reject")
          << ", got " << (got[i] ? "accept" : "reject");
      accepted += got[i] ? 1 : 0;
    }
    return accepted;
  }
};

TEST_P(Vectors, CctvAcceptsExactlyTheUnflaggedCofactorlessSet) {
  const nlohmann::json vectors = load_json("cctv-ed25519/ed25519vectors.json");
  ASSERT_TRUE(vectors.is_array());

  std::vector<RawCase> cases;
  int expected_accepts = 0;
  for (const auto& vector : vectors) {
    bool must_reject = false;
    std::string flag_list;
    for (const std::string& flag : flags_of(vector)) {
      if (flag == "non_canonical_R" || flag == "low_order_residue") must_reject = true;
      flag_list += (flag_list.empty() ? "" : ",") + flag;
    }
    const std::string text = vector.at("msg").get<std::string>();
    cases.push_back({from_hex(vector.at("key").get<std::string>()), Bytes(text.begin(), text.end()),
                     from_hex(vector.at("sig").get<std::string>()), !must_reject,
                     "vector " + std::to_string(vector.at("number").get<int>()) + " flags [" +
                         flag_list + "]"});
    expected_accepts += must_reject ? 0 : 1;
  }

  // The data set itself: 914 vectors, 208 of them free of both rejecting flags.
  EXPECT_EQ(cases.size(), 914u);
  EXPECT_EQ(expected_accepts, 208);
  EXPECT_EQ(check(cases), 208);
}

// Wycheproof EdDSA verification: every "valid" accepted, every "invalid"
// rejected (truncated or padded signatures, S out of range, altered R, ...).
TEST_P(Vectors, WycheproofVerdictsAgree) {
  const nlohmann::json file = load_json("wycheproof-ed25519/ed25519_test.json");

  std::vector<RawCase> cases;
  for (const auto& group : file.at("testGroups")) {
    // Newer releases name the key "publicKey", older ones "key".
    const auto& key_object = group.contains("publicKey") ? group.at("publicKey") : group.at("key");
    const Bytes key = from_hex(key_object.at("pk").get<std::string>());
    for (const auto& test : group.at("tests")) {
      const int id = test.at("tcId").get<int>();
      const std::string result = test.at("result").get<std::string>();
      ASSERT_TRUE(result == "valid" || result == "invalid") << "tcId " << id << " has result " << result;
      cases.push_back({key, from_hex(test.at("msg").get<std::string>()),
                       from_hex(test.at("sig").get<std::string>()), result == "valid",
                       "tcId " + std::to_string(id) + " (" + test.at("comment").get<std::string>() + ")"});
    }
  }
  EXPECT_EQ(cases.size(), 151u);
  EXPECT_EQ(static_cast<int>(cases.size()), file.at("numberOfTests").get<int>());
  EXPECT_EQ(check(cases), 88);  // the number of "valid" vectors in the file
}

INSTANTIATE_TEST_SUITE_P(Backends, Vectors,
                         testing::Values(Mode::single, Mode::batch_portable, Mode::batch_avx512_ifma,
                                         Mode::batch_avx2),
                         mode_name);

}  // namespace
