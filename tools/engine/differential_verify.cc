// Differential verification: generates random and adversarial Ed25519
// inputs and checks that the portable backend, the AVX-512 IFMA and AVX2
// backends (those this CPU has) and OpenSSL give the same verdict for every
// one.
//
// Usage: differential_verify COUNT [SEED]
// Prints the number of inputs and accepted verdicts per family and exits 1 on
// the first disagreement (printing the input), 0 otherwise.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/arith/field.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/common/sha512.h"
#include "crypto/ed25519/batch.h"
#include "crypto/ed25519/ed25519.h"
#include "reference/hex.h"
#include "reference/openssl_ed25519.h"

namespace {

using namespace torvel::ed25519;
using namespace torvel::ed25519::backend;
using namespace torvel::ed25519::backend::arith;
using namespace torvel::ed25519::backend::portable;
using Bytes32 = std::array<std::uint8_t, 32>;

enum Family {
  VALID,            // honest signatures
  BYTE_FLIP,        // one byte of key, R, S or message changed
  S_RANGE,          // S at L - 1, L, L + 1, S + L, 2^256 - 1, 0
  R_MALFORMED,      // R non-canonical (y >= p) or not on the curve
  SMALL_ORDER,      // small-order keys and R values, S = 0 or random
  MIXED_ORDER,      // key = [s]B + T for a small-order T, signed honestly
  NONCANONICAL_KEY, // keys decoded from y >= p encodings
  FAMILY_COUNT
};
constexpr const char* FAMILY_NAMES[FAMILY_COUNT] = {
    "valid", "byte_flip", "s_range", "r_malformed", "small_order", "mixed_order", "noncanonical_key"};

struct Case {
  Family family;
  Bytes32 key;
  std::vector<std::uint8_t> message;
  Signature signature;
};

constexpr Bytes32 GROUP_ORDER = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

Bytes32 add_le(const Bytes32& a, const Bytes32& b, int delta = 0) {
  Bytes32 out;
  int carry = delta;
  for (std::size_t i = 0; i < 32; ++i) {
    const int sum = a[i] + b[i] + carry;
    out[i] = static_cast<std::uint8_t>(sum & 0xff);
    carry = sum >> 8;  // arithmetic shift: a borrow of -1 propagates
  }
  return out;
}

// y + p for 0 <= y < 19: the only values whose non-canonical encodings fit in
// 255 bits. Bit 255 is the x sign.
Bytes32 noncanonical_y(std::uint8_t y, bool sign) {
  Bytes32 out;
  out.fill(0xff);
  out[0] = static_cast<std::uint8_t>(0xed + y);
  out[31] = static_cast<std::uint8_t>(0x7f | (sign ? 0x80 : 0));
  return out;
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) { collect_small_order_points(); }

  // Appends one family's worth of cases derived from one fresh key.
  void generate(std::vector<Case>& out) {
    const Family family = static_cast<Family>(random_() % FAMILY_COUNT);
    switch (family) {
      case VALID: out.push_back(valid_case()); break;
      case BYTE_FLIP: byte_flips(out); break;
      case S_RANGE: s_range(out); break;
      case R_MALFORMED: r_malformed(out); break;
      case SMALL_ORDER: small_order(out); break;
      case MIXED_ORDER: mixed_order(out); break;
      case NONCANONICAL_KEY: noncanonical_key(out); break;
      case FAMILY_COUNT: break;
    }
  }

 private:
  std::uint8_t byte() { return static_cast<std::uint8_t>(random_()); }
  Bytes32 random_bytes() {
    Bytes32 out;
    for (auto& b : out) b = byte();
    return out;
  }
  Bytes32 random_scalar() {
    std::array<std::uint8_t, 64> wide;
    for (auto& b : wide) b = byte();
    Bytes32 out;
    scalar_reduce(wide, out);
    return out;
  }
  std::vector<std::uint8_t> random_message() {
    std::vector<std::uint8_t> message(random_() % 160);
    for (auto& b : message) b = byte();
    return message;
  }

  // Points T with [8]T = 0 come out of [L]P for any point P; their encodings
  // (and the y >= p encodings among them) are collected once.
  void collect_small_order_points() {
    for (int sign = 0; sign < 2; ++sign) {
      for (std::uint8_t y = 0; y < 19; ++y) {
        const Bytes32 encoding = noncanonical_y(y, sign != 0);
        if (decode(encoding)) noncanonical_points_.push_back(encoding);
      }
    }
    // Doubling the order-8 points found from random points reaches all of
    // the torsion subgroup; eight distinct points exist.
    while (small_order_.size() < 8) {
      Bytes32 candidate = random_bytes();
      const auto point = decode(candidate);
      if (!point) continue;
      const Bytes32 zero{};
      // [L]P = [0]B + [L]P
      const ProjectivePoint torsion = double_mul_base_vartime(zero, *point, GROUP_ORDER);
      Bytes32 encoding;
      encode(torsion, encoding);
      if (std::find(small_order_.begin(), small_order_.end(), encoding) == small_order_.end()) {
        small_order_.push_back(encoding);
      }
    }
    // Non-canonical spellings of small-order points: x = 0 with the sign bit
    // set, and y >= p.
    for (const Bytes32& encoding : small_order_) {
      Bytes32 flipped = encoding;
      flipped[31] ^= 0x80;
      if (decode(flipped)) small_order_spellings_.push_back(flipped);
      small_order_spellings_.push_back(encoding);
    }
    for (const Bytes32& encoding : noncanonical_points_) {
      const auto point = decode(encoding);
      Bytes32 canonical;
      encode(*point, canonical);
      if (std::find(small_order_.begin(), small_order_.end(), canonical) != small_order_.end()) {
        small_order_spellings_.push_back(encoding);
      }
    }
  }

  Case valid_case() {
    Bytes32 seed = random_bytes();
    const auto key = std::get<SigningKey>(SigningKey::from_secret(seed));
    Case c{VALID, key.public_key().encoding(), random_message(), {}};
    c.signature = std::get<Signature>(key.sign(c.message));
    return c;
  }

  void byte_flips(std::vector<Case>& out) {
    const Case base = valid_case();
    for (std::size_t i = 0; i < 64; ++i) {
      Case c = base;
      c.family = BYTE_FLIP;
      c.signature[i] ^= static_cast<std::uint8_t>(1 + random_() % 255);
      out.push_back(c);
    }
    for (int n = 0; n < 8; ++n) {
      Case c = base;
      c.family = BYTE_FLIP;
      c.key[random_() % 32] ^= static_cast<std::uint8_t>(1 + random_() % 255);
      out.push_back(c);
    }
    if (!base.message.empty()) {
      Case c = base;
      c.family = BYTE_FLIP;
      c.message[random_() % c.message.size()] ^= static_cast<std::uint8_t>(1 + random_() % 255);
      out.push_back(c);
    }
  }

  void s_range(std::vector<Case>& out) {
    const Case base = valid_case();
    Bytes32 s;
    std::copy(base.signature.begin() + 32, base.signature.end(), s.begin());
    Bytes32 all_ones;
    all_ones.fill(0xff);
    const Bytes32 zero{};
    for (const Bytes32& replacement : {add_le(GROUP_ORDER, zero, -1), GROUP_ORDER, add_le(GROUP_ORDER, zero, 1),
                                       add_le(s, GROUP_ORDER), all_ones, zero}) {
      Case c = base;
      c.family = S_RANGE;
      std::copy(replacement.begin(), replacement.end(), c.signature.begin() + 32);
      out.push_back(c);
    }
  }

  void r_malformed(std::vector<Case>& out) {
    const Case base = valid_case();
    for (int n = 0; n < 4; ++n) {
      Case c = base;
      c.family = R_MALFORMED;
      Bytes32 r;
      if (n % 2 == 0) {
        r = noncanonical_points_[random_() % noncanonical_points_.size()];
      } else {
        do r = random_bytes(); while (decode(r));
      }
      std::copy(r.begin(), r.end(), c.signature.begin());
      out.push_back(c);
    }
  }

  void small_order(std::vector<Case>& out) {
    for (int n = 0; n < 8; ++n) {
      Case c{SMALL_ORDER, small_order_spellings_[random_() % small_order_spellings_.size()], random_message(), {}};
      const Bytes32& r = small_order_spellings_[random_() % small_order_spellings_.size()];
      const Bytes32 s = random_() % 2 ? Bytes32{} : random_scalar();
      std::copy(r.begin(), r.end(), c.signature.begin());
      std::copy(s.begin(), s.end(), c.signature.begin() + 32);
      out.push_back(c);
    }
  }

  // Signs honestly for A' = [s]B + T; the cofactorless check accepts exactly
  // when [k]T = 0, i.e. for about one k in ord(T).
  void mixed_order(std::vector<Case>& out) {
    const Bytes32 secret = random_scalar();
    const auto torsion = decode(small_order_[random_() % small_order_.size()]);
    const CompletedPoint sum = add(mul_base(secret), to_cached(to_extended(*torsion)));
    Bytes32 key;
    encode(to_affine(to_extended(sum)), key);
    for (int n = 0; n < 8; ++n) {
      Case c{MIXED_ORDER, key, random_message(), {}};
      const Bytes32 nonce = random_scalar();
      encode(to_projective(mul_base(nonce)), std::span(c.signature).first<32>());
      std::uint8_t digest[64];
      if (!sha512({std::span(c.signature).first<32>(), key, c.message}, digest)) std::abort();
      Bytes32 k;
      scalar_reduce(digest, k);
      scalar_mul_add(k, secret, nonce, std::span(c.signature).last<32>());
      out.push_back(c);
    }
  }

  void noncanonical_key(std::vector<Case>& out) {
    for (int n = 0; n < 4; ++n) {
      Case c{NONCANONICAL_KEY, noncanonical_points_[random_() % noncanonical_points_.size()], random_message(), {}};
      const Bytes32 r = n % 2 ? small_order_spellings_[random_() % small_order_spellings_.size()] : random_bytes();
      const Bytes32 s = n % 2 ? Bytes32{} : random_scalar();
      std::copy(r.begin(), r.end(), c.signature.begin());
      std::copy(s.begin(), s.end(), c.signature.begin() + 32);
      out.push_back(c);
    }
  }

  std::mt19937_64 random_;
  std::vector<Bytes32> small_order_;            // canonical encodings, 8 points
  std::vector<Bytes32> small_order_spellings_;  // every accepted spelling of them
  std::vector<Bytes32> noncanonical_points_;    // decodable y >= p encodings
};

struct Tally {
  std::array<std::uint64_t, FAMILY_COUNT> inputs{};
  std::array<std::uint64_t, FAMILY_COUNT> accepted{};
};

// The vector backends this CPU runs; each is checked against OpenSSL.
std::vector<Backend> vector_backends() {
  std::vector<Backend> kinds;
  for (const Backend kind : {Backend::avx512_ifma, Backend::avx2}) {
    if (supported(kind)) kinds.push_back(kind);
  }
  return kinds;
}

// Checks one batch; returns false (after printing it) at a disagreement.
bool check_batch(const std::vector<Case>& cases, const std::vector<Backend>& vector_kinds, Tally& tally) {
  std::vector<PublicKey> keys;
  std::vector<std::size_t> decoded;  // indices of cases whose key decodes
  keys.reserve(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (auto key = PublicKey::from_bytes(cases[i].key)) {
      keys.push_back(*key);
      decoded.push_back(i);
    }
  }
  std::vector<VerifyRequest> requests;
  for (std::size_t j = 0; j < decoded.size(); ++j) {
    const Case& c = cases[decoded[j]];
    requests.push_back(verify_request(keys[j], c.message, c.signature));
  }
  std::vector<std::unique_ptr<bool[]>> vector_verdicts;
  for (const Backend kind : vector_kinds) {
    vector_verdicts.emplace_back(new bool[requests.size()]);
    verify_batch(kind, requests, std::span(vector_verdicts.back().get(), requests.size()));
  }

  std::size_t next_decoded = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const bool decodes = next_decoded < decoded.size() && decoded[next_decoded] == i;
    const bool portable = decodes && keys[next_decoded].verify(c.message, c.signature);
    std::string vector_text;
    bool vectors_agree = true;
    const bool reference = torvel::reference::openssl_verify(c.key, c.message, c.signature);
    for (std::size_t v = 0; v < vector_kinds.size(); ++v) {
      const bool vector = decodes && vector_verdicts[v][next_decoded];
      vectors_agree &= vector == reference;
      vector_text.append(" ").append(backend_name(vector_kinds[v])).append(vector ? "=1" : "=0");
    }
    if (decodes) ++next_decoded;
    ++tally.inputs[c.family];
    tally.accepted[c.family] += portable ? 1 : 0;
    if (portable != reference || !vectors_agree) {
      std::printf("DISAGREEMENT family=%s portable=%d%s openssl=%d\n  key=%s\n  sig=%s\n  msg=%s\n",
                  FAMILY_NAMES[c.family], portable, vector_text.c_str(), reference,
                  torvel::reference::to_hex(c.key).c_str(),
                  torvel::reference::to_hex(c.signature).c_str(),
                  torvel::reference::to_hex(c.message).c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s COUNT [SEED]\n", argv[0]);
    return 2;
  }
  const std::uint64_t count = std::strtoull(argv[1], nullptr, 10);
  const std::uint64_t seed = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const std::vector<Backend> vector_kinds = vector_backends();

  // Batch b is generated from its own stream, seed * 1000003 + b, and the
  // threads take batches by number, so the inputs checked depend only on
  // COUNT and SEED, never on the number of threads or their timing: a
  // disagreement found once is found again by the same command.
  constexpr std::uint64_t BATCH = 512;
  const std::uint64_t batches = (count + BATCH - 1) / BATCH;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> next_batch{0};
  std::atomic<bool> agreed{true};
  std::mutex tally_mutex;
  Tally total;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      Tally tally;
      std::vector<Case> batch;
      for (std::uint64_t b = next_batch++; agreed && b < batches; b = next_batch++) {
        Generator generator(seed * 1000003 + b);
        batch.clear();
        while (batch.size() < BATCH) generator.generate(batch);
        if (!check_batch(batch, vector_kinds, tally)) agreed = false;
      }
      std::lock_guard lock(tally_mutex);
      for (int f = 0; f < FAMILY_COUNT; ++f) {
        total.inputs[f] += tally.inputs[f];
        total.accepted[f] += tally.accepted[f];
      }
    });
  }
  for (auto& worker : workers) worker.join();

  std::uint64_t inputs = 0;
  std::printf("backends compared: portable, ");
  for (const Backend kind : vector_kinds) std::printf("%s, ", std::string(backend_name(kind)).c_str());
  std::printf("OpenSSL\n");
  for (int f = 0; f < FAMILY_COUNT; ++f) {
    std::printf("  %-17s %12llu inputs %12llu accepted\n", FAMILY_NAMES[f],
                static_cast<unsigned long long>(total.inputs[f]),
                static_cast<unsigned long long>(total.accepted[f]));
    inputs += total.inputs[f];
  }
  std::printf("total %llu inputs, %s\n", static_cast<unsigned long long>(inputs),
              agreed ? "no disagreement" : "DISAGREEMENT FOUND");
  return agreed ? 0 : 1;
}
