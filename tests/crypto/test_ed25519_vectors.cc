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

struct KnownAnswer {
  const char* label;  // test-name suffix
  std::size_t message_length;  // as stated in the RFC, guards the transcription
  std::string_view secret;
  std::string_view public_key;
  std::string_view message;
  std::string_view signature;
};

const KnownAnswer kRfc8032[] = {
    {"Test1", 0,
     "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"Test2", 1,
     "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
     "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"Test3", 2,
     "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
     "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"Test1024", 1023,
     "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
     "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
     "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98"
     "fa6e264bf09efe12ee50f8f54e9f77b1e355f6c50544e23fb1433ddf73be84d8"
     "79de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
     "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc"
     "1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4fe"
     "ba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
     "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbef"
     "efd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7"
     "aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
     "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2"
     "d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24"
     "554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
     "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc"
     "2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b07"
     "07e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
     "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51a"
     "ddd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429e"
     "c96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
     "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c"
     "42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8"
     "ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
     "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08"
     "d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649"
     "de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
     "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a3"
     "2ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e"
     "6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
     "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b5"
     "0d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1"
     "369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
     "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c"
     "0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0",
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350"
     "aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03"},
    {"TestShaAbc", 64,
     "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

// Names the vector in failure messages instead of dumping the struct's bytes.
void PrintTo(const KnownAnswer& vector, std::ostream* os) { *os << "RFC 8032 " << vector.label; }

class Rfc8032 : public ::testing::TestWithParam<KnownAnswer> {};

// Derivation and signing reproduce the published bytes; verification accepts
// the published signature under both the derived and the decoded key.
TEST_P(Rfc8032, DerivesSignsAndVerifies) {
  const KnownAnswer& vector = GetParam();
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

// The published signature must not verify once anything it covers changes:
// another message, a flipped bit in R or S, or S replaced by S + L.
TEST_P(Rfc8032, RejectsAlteredSignatures) {
  const KnownAnswer& vector = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Section71, Rfc8032, ::testing::ValuesIn(kRfc8032),
                         [](const ::testing::TestParamInfo<KnownAnswer>& info) {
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
// batch over all vectors on a given backend (full 8-lane groups and a masked
// final group on the vector backend).
enum class Mode { single, batch_portable, batch_avx512_ifma };

std::string mode_name(const testing::TestParamInfo<Mode>& info) {
  switch (info.param) {
    case Mode::single: return "single";
    case Mode::batch_portable: return "batch_portable";
    case Mode::batch_avx512_ifma: return "batch_avx512_ifma";
  }
  return "unknown";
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
  const auto kind = mode == Mode::batch_portable ? ed::backend::Kind::portable : ed::backend::Kind::avx512_ifma;
  ed::backend::verify_batch(kind, requests, std::span(results.get(), requests.size()));
  for (std::size_t j = 0; j < batched.size(); ++j) out[batched[j]] = results[j];
  return out;
}

class Vectors : public testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (GetParam() == Mode::batch_avx512_ifma && !ed::backend::supported(ed::backend::Kind::avx512_ifma)) {
      GTEST_SKIP() << "this CPU has no AVX-512 IFMA";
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
                         testing::Values(Mode::single, Mode::batch_portable, Mode::batch_avx512_ifma),
                         mode_name);

}  // namespace
