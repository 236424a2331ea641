// Differential check of the Ed25519 engine against OpenSSL's Ed25519.
//
// Random secrets and messages come from a fixed-seed std::mt19937_64, so any
// mismatch reproduces exactly. Two properties are checked:
//  1. on honest inputs both sides derive the same public key and the same
//     (deterministic) signature byte for byte, and both verifiers accept;
//  2. after a single-byte change to the public key, R, S or the message, both
//     verifiers give the same verdict (and, since none of these changes keeps
//     the signature valid, that verdict is a rejection).

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "crypto/ed25519/ed25519.h"
#include "reference/hex.h"
#include "reference/openssl_ed25519.h"

namespace {

namespace ed = torvel::ed25519;
using torvel::reference::openssl_verify;
using torvel::reference::to_hex;
using Bytes = std::vector<std::uint8_t>;
using SecretBytes = std::array<std::uint8_t, ed::SECRET_KEY_BYTES>;
using PublicBytes = std::array<std::uint8_t, ed::PUBLIC_KEY_BYTES>;


// --- OpenSSL side ----------------------------------------------------------

using OpensslResult = torvel::reference::OpensslSigned;

// OpenSSL's key pair from the 32-byte secret and its signature over
// `message`; throws if OpenSSL reports any failure, since the honest path
// must never fail.
OpensslResult openssl_sign(const SecretBytes& secret, const Bytes& message) {
  const std::optional<OpensslResult> result = torvel::reference::openssl_sign(secret, message);
  if (!result) throw std::runtime_error("OpenSSL Ed25519 signing failed");
  return *result;
}

// --- engine side -----------------------------------------------------------

struct EngineResult {
  PublicBytes public_key;
  ed::Signature signature;
};

EngineResult engine_sign(const SecretBytes& secret, const Bytes& message) {
  auto derived = ed::SigningKey::from_secret(secret);
  if (auto* error = std::get_if<ed::SignError>(&derived)) {
    throw std::runtime_error("from_secret failed: " + error->description);
  }
  const ed::SigningKey& key = std::get<ed::SigningKey>(derived);
  auto signed_result = key.sign(message);
  if (auto* error = std::get_if<ed::SignError>(&signed_result)) {
    throw std::runtime_error("sign failed: " + error->description);
  }
  return {key.public_key().encoding(), std::get<ed::Signature>(signed_result)};
}

// The engine's verdict on raw bytes; a key that does not decode is a rejection.
bool engine_verify(const PublicBytes& public_key, const Bytes& message,
                   const ed::Signature& signature) {
  const std::optional<ed::PublicKey> key = ed::PublicKey::from_bytes(public_key);
  return key.has_value() && key->verify(message, signature);
}

// --- random inputs ---------------------------------------------------------

class Inputs {
 public:
  explicit Inputs(std::uint64_t seed) : rng_(seed) {}

  std::uint8_t byte() { return static_cast<std::uint8_t>(rng_()); }
  // A byte in 1..255, so XOR-ing it always changes the target byte.
  std::uint8_t nonzero_byte() { return static_cast<std::uint8_t>(1 + rng_() % 255); }

  SecretBytes secret() {
    SecretBytes out{};
    for (auto& b : out) b = byte();
    return out;
  }
  Bytes message(std::size_t length) {
    Bytes out(length);
    for (auto& b : out) b = byte();
    return out;
  }

 private:
  std::mt19937_64 rng_;
};

// Message lengths around the SHA-512 block boundaries (the challenge hash
// prefixes 64 bytes of R || A), plus 0 and the ledger's 72-byte messages.
constexpr std::size_t kMessageLengths[] = {0, 1, 31, 32, 55, 56, 63, 64, 72, 111, 112, 127, 128, 200, 1000};

TEST(OpensslDiff, RandomKeysAndMessagesMatchByteForByte) {
  Inputs inputs(0x5eed'ed25'519d'1ffULL);
  constexpr int kRounds = 16;  // each round covers every message length once
  int compared = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t length : kMessageLengths) {
      const SecretBytes secret = inputs.secret();
      const Bytes message = inputs.message(length);
      SCOPED_TRACE("secret " + to_hex(secret) + ", message length " + std::to_string(length) +
                   ", message " + to_hex(message));

      const OpensslResult theirs = openssl_sign(secret, message);
      const EngineResult ours = engine_sign(secret, message);
      EXPECT_EQ(to_hex(ours.public_key), to_hex(theirs.public_key));
      EXPECT_EQ(to_hex(ours.signature), to_hex(theirs.signature));

      // Each verifier accepts the signature the other side produced.
      EXPECT_TRUE(engine_verify(theirs.public_key, message, theirs.signature));
      EXPECT_TRUE(openssl_verify(ours.public_key, message, ours.signature));
      ++compared;
    }
  }
  EXPECT_EQ(compared, kRounds * static_cast<int>(std::size(kMessageLengths)));
}

// One signed triple whose bytes are then changed one at a time.
struct Triple {
  PublicBytes public_key;
  Bytes message;
  ed::Signature signature;
};

enum class Field { kPublicKey, kR, kS, kMessage };

const char* field_name(Field field) {
  switch (field) {
    case Field::kPublicKey: return "public key";
    case Field::kR: return "R";
    case Field::kS: return "S";
    case Field::kMessage: return "message";
  }
  return "?";
}

TEST(OpensslDiff, SingleByteMutationsGetTheSameVerdict) {
  Inputs inputs(0xd1ff'0000'0000'0072ULL);
  constexpr std::size_t kLengths[] = {0, 1, 33, 72, 128};
  int mutations = 0;
  for (std::size_t length : kLengths) {
    Triple base;
    const SecretBytes secret = inputs.secret();
    base.message = inputs.message(length);
    const OpensslResult signed_by_openssl = openssl_sign(secret, base.message);
    base.public_key = signed_by_openssl.public_key;
    base.signature = signed_by_openssl.signature;
    ASSERT_TRUE(engine_verify(base.public_key, base.message, base.signature))
        << "unmutated triple rejected, secret " << to_hex(secret);

    for (Field field : {Field::kPublicKey, Field::kR, Field::kS, Field::kMessage}) {
      const std::size_t positions = field == Field::kMessage ? base.message.size() : 32;
      for (std::size_t position = 0; position < positions; ++position) {
        // Three changes per byte: the lowest bit, the highest bit (the sign
        // bit of a point encoding, or pushes S past L, at position 31), and a
        // random non-zero XOR.
        for (std::uint8_t delta : {std::uint8_t{0x01}, std::uint8_t{0x80}, inputs.nonzero_byte()}) {
          Triple mutated = base;
          switch (field) {
            case Field::kPublicKey: mutated.public_key[position] ^= delta; break;
            case Field::kR: mutated.signature[position] ^= delta; break;
            case Field::kS: mutated.signature[32 + position] ^= delta; break;
            case Field::kMessage: mutated.message[position] ^= delta; break;
          }
          const bool ours = engine_verify(mutated.public_key, mutated.message, mutated.signature);
          const bool theirs = openssl_verify(mutated.public_key, mutated.message, mutated.signature);
          EXPECT_EQ(ours, theirs) << field_name(field) << " byte " << position << " ^= 0x"
                                  << std::hex << int{delta} << std::dec << ", message length "
                                  << length << ": engine " << ours << ", OpenSSL " << theirs
                                  << ", secret " << to_hex(secret);
          EXPECT_FALSE(ours) << field_name(field) << " byte " << position << " ^= 0x" << std::hex
                             << int{delta} << std::dec << " accepted, message length " << length;
          ++mutations;
        }
      }
    }
  }
  // 3 changes on each of 96 key/R/S bytes per triple, plus each message byte.
  EXPECT_EQ(mutations, 3 * (5 * 96 + 0 + 1 + 33 + 72 + 128));
}

}  // namespace
