// Differential fuzz target for Ed25519 verification: the portable backend
// (PublicKey::verify), the AVX-512 IFMA and AVX2 backends (backend::verify_batch,
// those this CPU has) and OpenSSL's EVP Ed25519 must give the same verdict on every
// key, signature and message, and that verdict must be the one the input's
// construction predicts where it predicts one.
//
// Three ways to read the input (input_format.h):
//  - raw bytes as key, signature and message, which mostly exercise the
//    rejecting paths;
//  - a valid signature by a fixed key, with input bytes xored into the key,
//    R and S and multiples of L added to S: all-zero xors must be accepted,
//    anything else rejected;
//  - a mixed-order key [a]B + T_A and nonce point [r]B + T_R signed
//    honestly: the cofactorless check accepts exactly when T_R = -[k]T_A.
// On each vector backend the case is verified inside a batch of 1 to 16
// requests, among fillers of known verdict, so partial (masked) groups,
// full groups and the removal of out-of-range S values are all covered.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/batch.h"
#include "crypto/ed25519/ed25519.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "crypto/ed25519/backend/common/sha512.h"
#include "fuzz_support.h"
#include "input_format.h"
#include "reference/hex.h"
#include "reference/openssl_ed25519.h"

namespace {

namespace ed = torvel::ed25519;
using torvel::fuzz::FuzzInput;
using torvel::fuzz::VerifyMode;
using torvel::reference::to_hex;
using Bytes32 = std::array<std::uint8_t, 32>;

// L, little-endian.
constexpr Bytes32 GROUP_ORDER = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

struct Case {
  const char* mode;
  Bytes32 key;
  ed::Signature signature;
  std::vector<std::uint8_t> message;
  std::optional<bool> expected;  // the verdict the construction implies, if any
};

std::string describe(const Case& c) {
  return std::string("mode=") + c.mode + " key=" + to_hex(c.key) + " sig=" + to_hex(c.signature) +
         " msg=" + to_hex(c.message);
}

ed::SigningKey signing_key(std::uint8_t fill) {
  Bytes32 secret;
  secret.fill(fill);
  auto derived = ed::SigningKey::from_secret(secret);
  if (auto* error = std::get_if<ed::SignError>(&derived)) torvel::fuzz::fail("key derivation: " + error->description);
  return std::move(std::get<ed::SigningKey>(derived));
}

ed::Signature sign(const ed::SigningKey& key, std::span<const std::uint8_t> message) {
  auto signed_message = key.sign(message);
  if (auto* error = std::get_if<ed::SignError>(&signed_message)) torvel::fuzz::fail("signing: " + error->description);
  return std::get<ed::Signature>(signed_message);
}

const std::vector<ed::SigningKey>& signing_keys() {
  static const std::vector<ed::SigningKey> keys = [] {
    std::vector<ed::SigningKey> made;
    for (std::size_t i = 0; i < torvel::fuzz::VERIFY_SIGNING_KEYS; ++i) {
      made.push_back(signing_key(static_cast<std::uint8_t>(0xA0 + i)));
    }
    return made;
  }();
  return keys;
}

// S += multiple * L on the signature's S half (multiple <= 3 keeps it below
// 2^255 for any S < L).
void add_multiple_of_order(ed::Signature& signature, unsigned multiple) {
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + multiple * GROUP_ORDER[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
}

Bytes32 encoding_of(const ed::backend::arith::ExtendedPoint& p) {
  Bytes32 out;
  ed::backend::arith::encode(ed::backend::arith::to_projective(p), out);
  return out;
}

// [j]T for j = 0..7, T a point of order 8: the torsion part [L]P of the
// first small-y curve point P that has one of full order.
const std::array<ed::backend::arith::ExtendedPoint, 8>& torsion_multiples() {
  static const std::array<ed::backend::arith::ExtendedPoint, 8> multiples = [] {
    const Bytes32 zero{};
    Bytes32 identity{};
    identity[0] = 1;
    for (std::uint8_t y = 2;; ++y) {
      Bytes32 candidate{};
      candidate[0] = y;
      const auto point = ed::backend::arith::decode(candidate);
      if (!point) continue;
      const ed::backend::arith::ProjectivePoint torsion = ed::backend::portable::double_mul_base_vartime(zero, *point, GROUP_ORDER);
      const ed::backend::arith::ProjectivePoint times4 = ed::backend::arith::to_projective(ed::backend::arith::double_point(ed::backend::arith::to_projective(ed::backend::arith::double_point(torsion))));
      Bytes32 encoded4;
      ed::backend::arith::encode(times4, encoded4);
      if (encoded4 == identity) continue;  // order below 8
      Bytes32 encoded;
      ed::backend::arith::encode(torsion, encoded);
      const ed::backend::arith::CachedPoint step = ed::backend::arith::to_cached(ed::backend::arith::to_extended(*ed::backend::arith::decode(encoded)));
      std::array<ed::backend::arith::ExtendedPoint, 8> out;
      out[0] = ed::backend::arith::identity_extended();
      for (std::size_t j = 1; j < 8; ++j) out[j] = ed::backend::arith::to_extended(ed::backend::arith::add(out[j - 1], step));
      return out;
    }
  }();
  return multiples;
}

// 32 input bytes reduced mod L.
Bytes32 scalar_from(const Bytes32& bytes) {
  std::array<std::uint8_t, 64> wide{};
  std::copy(bytes.begin(), bytes.end(), wide.begin());
  Bytes32 out;
  ed::backend::scalar_reduce(wide, out);
  return out;
}

Case raw_case(FuzzInput& in) {
  Case c{"raw", in.bytes<32>(), in.bytes<64>(), {}, std::nullopt};
  const auto rest = in.rest();
  c.message.assign(rest.begin(), rest.end());
  return c;
}

Case mutated_case(FuzzInput& in) {
  const std::uint8_t selector = in.byte();
  const ed::SigningKey& key = signing_keys()[selector % torvel::fuzz::VERIFY_SIGNING_KEYS];
  const unsigned s_multiple = (selector >> 2) & 3;
  const Bytes32 key_xor = in.bytes<32>();
  const ed::Signature signature_xor = in.bytes<64>();
  const auto rest = in.rest();
  Case c{"mutated", key.public_key().encoding(), {}, {rest.begin(), rest.end()}, std::nullopt};
  const ed::Signature original = sign(key, c.message);
  c.signature = original;
  add_multiple_of_order(c.signature, s_multiple);
  for (std::size_t i = 0; i < 32; ++i) c.key[i] ^= key_xor[i];
  for (std::size_t i = 0; i < 64; ++i) c.signature[i] ^= signature_xor[i];
  // Changed bytes are a forgery attempt against an honest key (or S out of
  // range), which must be rejected; the original bytes must be accepted.
  const bool changed = c.key != key.public_key().encoding() || c.signature != original;
  c.expected = !changed;
  return c;
}

Case mixed_order_case(FuzzInput& in) {
  const Bytes32 a = scalar_from(in.bytes<32>());
  const Bytes32 r = scalar_from(in.bytes<32>());
  const std::uint8_t indices = in.byte();
  const unsigned key_torsion = indices & 7, nonce_torsion = (indices >> 3) & 7;
  const auto rest = in.rest();
  Case c{"mixed_order", {}, {}, {rest.begin(), rest.end()}, std::nullopt};
  const auto& torsion = torsion_multiples();
  c.key = encoding_of(ed::backend::arith::to_extended(ed::backend::arith::add(ed::backend::portable::mul_base(a), ed::backend::arith::to_cached(torsion[key_torsion]))));
  const Bytes32 big_r = encoding_of(ed::backend::arith::to_extended(ed::backend::arith::add(ed::backend::portable::mul_base(r), ed::backend::arith::to_cached(torsion[nonce_torsion]))));
  std::copy(big_r.begin(), big_r.end(), c.signature.begin());
  std::array<std::uint8_t, 64> digest;
  if (!ed::backend::sha512({big_r, c.key, c.message}, digest)) torvel::fuzz::fail("SHA-512: " + ed::backend::sha512_take_error());
  Bytes32 k;
  ed::backend::scalar_reduce(digest, k);
  ed::backend::scalar_mul_add(k, a, r, std::span(c.signature).last<32>());
  // [S]B - [k]A = [r]B - [k]T_A, which equals R = [r]B + T_R exactly when
  // T_R + [k]T_A = 0, i.e. nonce_torsion + k * key_torsion = 0 (mod 8).
  c.expected = (nonce_torsion + (k[0] & 7u) * key_torsion) % 8 == 0;
  return c;
}

// Batch fillers of known verdict, cycled by position: a valid signature, one
// with R changed, and one with S out of range (removed before the groups).
struct Filler {
  ed::PublicKey key;
  std::vector<std::uint8_t> message;
  ed::Signature signature;
  bool verdict;
};

const std::array<Filler, 3>& fillers() {
  static const std::array<Filler, 3> made = [] {
    const ed::SigningKey& key = signing_keys()[0];
    const std::vector<std::uint8_t> message = {'f', 'i', 'l', 'l', 'e', 'r'};
    const ed::Signature valid = sign(key, message);
    ed::Signature wrong_r = valid;
    wrong_r[0] ^= 1;
    ed::Signature s_out_of_range = valid;
    add_multiple_of_order(s_out_of_range, 1);
    return std::array<Filler, 3>{Filler{key.public_key(), message, valid, true},
                                 Filler{key.public_key(), message, wrong_r, false},
                                 Filler{key.public_key(), message, s_out_of_range, false}};
  }();
  return made;
}

// The verdict of vector backend `kind` on the case at `position` of a batch
// of `size`; every filler's verdict is checked on the way.
bool vector_verdict(ed::Backend kind, const Case& c, const ed::PublicKey& key, std::size_t size,
                    std::size_t position) {
  std::vector<ed::VerifyRequest> requests;
  for (std::size_t i = 0; i < size; ++i) {
    if (i == position) {
      requests.push_back(ed::verify_request(key, c.message, c.signature));
    } else {
      const Filler& filler = fillers()[i % fillers().size()];
      requests.push_back(ed::verify_request(filler.key, filler.message, filler.signature));
    }
  }
  bool results[16];
  ed::verify_batch(kind, requests, std::span(results, size));
  for (std::size_t i = 0; i < size; ++i) {
    if (i != position && results[i] != fillers()[i % fillers().size()].verdict) {
      torvel::fuzz::fail(std::string(ed::backend_name(kind)) + " misjudged filler " + std::to_string(i) + " of a batch of " +
                         std::to_string(size) + " (case at " + std::to_string(position) + "): " + describe(c));
    }
  }
  return results[position];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const VerifyMode mode = torvel::fuzz::pick<VerifyMode>(in.byte());
  const std::uint8_t layout = in.byte();
  const std::size_t batch_size = 1 + (layout & 15);
  const std::size_t position = (layout >> 4) % batch_size;

  const Case c = mode == VerifyMode::raw       ? raw_case(in)
                 : mode == VerifyMode::mutated ? mutated_case(in)
                                               : mixed_order_case(in);

  const std::optional<ed::PublicKey> key = ed::PublicKey::from_bytes(c.key);
  const bool portable = key && key->verify(c.message, c.signature);
  const bool openssl = torvel::reference::openssl_verify(c.key, c.message, c.signature);
  const auto verdict = [](bool accepted) { return accepted ? "accept" : "reject"; };
  bool vectors_agree = true;
  std::string vector_text;
  for (const ed::Backend kind : {ed::Backend::avx512_ifma, ed::Backend::avx2}) {
    const bool with_vector = key && ed::supported(kind);
    const bool vector = with_vector ? vector_verdict(kind, c, *key, batch_size, position) : portable;
    vectors_agree &= vector == openssl;
    vector_text.append(" ").append(ed::backend_name(kind)).append("=").append(with_vector ? verdict(vector) : "not run");
  }

  if (portable != openssl || !vectors_agree || (c.expected && *c.expected != openssl)) {
    torvel::fuzz::fail(std::string("verdicts differ: portable=") + verdict(portable) + vector_text +
                       " openssl=" + verdict(openssl) +
                       " expected=" + (c.expected ? verdict(*c.expected) : "any") + " batch of " +
                       std::to_string(batch_size) + " at " + std::to_string(position) + ": " + describe(c));
  }
  return 0;
}
