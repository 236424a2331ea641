// Writes the fuzz targets' seed corpora from the checked-in test vectors
// (CCTV and Wycheproof Ed25519 JSON) plus a few hand-built inputs, in the
// layouts of input_format.h.
//
// Usage: write_seeds DATA_DIR OUT_DIR
// DATA_DIR holds cctv-ed25519/ed25519vectors.json and
// wycheproof-ed25519/ed25519_test.json; OUT_DIR/<target>/ is emptied and
// refilled for fuzz_verify, fuzz_arithmetic, fuzz_runtime and fuzz_sign.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "input_format.h"
#include "reference/hex.h"
#include "reference/rfc8032_vectors.h"

namespace {

namespace fz = torvel::fuzz;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// One key, signature and message from a vector file.
struct Vector {
  std::string name;
  Bytes key;
  Bytes signature;
  Bytes message;
};

nlohmann::json load(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return nlohmann::json::parse(in);
}

std::vector<Vector> read_vectors(const fs::path& data_dir) {
  using torvel::reference::from_hex;
  std::vector<Vector> out;
  for (const auto& vector : load(data_dir / "cctv-ed25519/ed25519vectors.json")) {
    const std::string text = vector.at("msg").get<std::string>();
    out.push_back({"cctv-" + std::to_string(vector.at("number").get<int>()),
                   from_hex(vector.at("key").get<std::string>()), from_hex(vector.at("sig").get<std::string>()),
                   Bytes(text.begin(), text.end())});
  }
  const nlohmann::json wycheproof = load(data_dir / "wycheproof-ed25519/ed25519_test.json");
  for (const auto& group : wycheproof.at("testGroups")) {
    const auto& key_object = group.contains("publicKey") ? group.at("publicKey") : group.at("key");
    const Bytes key = from_hex(key_object.at("pk").get<std::string>());
    for (const auto& test : group.at("tests")) {
      out.push_back({"wycheproof-" + std::to_string(test.at("tcId").get<int>()), key,
                     from_hex(test.at("sig").get<std::string>()), from_hex(test.at("msg").get<std::string>())});
    }
  }
  return out;
}

// A seed under construction.
class Seed {
 public:
  Seed& byte(std::uint8_t b) {
    bytes_.push_back(b);
    return *this;
  }
  template <class Enum>
  Seed& choice(Enum e) {
    return byte(static_cast<std::uint8_t>(e));
  }
  // Exactly n bytes: the given ones, truncated or padded with zeros.
  Seed& field(const Bytes& b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) bytes_.push_back(i < b.size() ? b[i] : 0);
    return *this;
  }
  Seed& append(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  Seed& u16(std::uint16_t v) { return byte(static_cast<std::uint8_t>(v)).byte(static_cast<std::uint8_t>(v >> 8)); }
  Seed& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

class Corpus {
 public:
  explicit Corpus(fs::path dir) : dir_(std::move(dir)) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void write(const std::string& name, const Seed& seed) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.bytes().data()), static_cast<std::streamsize>(seed.bytes().size()));
    if (!out) throw std::runtime_error("cannot write " + (dir_ / name).string());
  }

 private:
  fs::path dir_;
};

void write_verify_seeds(const std::vector<Vector>& vectors, Corpus corpus) {
  // Every vector as raw bytes, at a batch position that varies with it.
  std::uint8_t layout = 0;
  for (const Vector& v : vectors) {
    layout = static_cast<std::uint8_t>(layout + 37);
    corpus.write(v.name, Seed().choice(fz::VerifyMode::raw).byte(layout).field(v.key, 32).field(v.signature, 64).append(v.message));
  }
  // Valid signatures by each fixed key, with and without L added to S, over
  // messages around the SHA-512 block boundaries.
  for (std::uint8_t key = 0; key < fz::VERIFY_SIGNING_KEYS; ++key) {
    for (std::uint8_t multiple = 0; multiple < 2; ++multiple) {
      for (std::size_t length : {0, 72, 111, 112, 200}) {
        corpus.write("mutated-" + std::to_string(key) + "-" + std::to_string(multiple) + "-" + std::to_string(length),
                     Seed()
                         .choice(fz::VerifyMode::mutated)
                         .byte(static_cast<std::uint8_t>(key * 16 + 7 + length))
                         .byte(static_cast<std::uint8_t>(key | multiple << 2))
                         .field({}, 96)
                         .append(Bytes(length, static_cast<std::uint8_t>(length))));
      }
    }
  }
  // Mixed-order keys and nonces over each pair of torsion multiples.
  for (unsigned indices = 0; indices < 64; indices += 9) {
    corpus.write("mixed-order-" + std::to_string(indices),
                 Seed()
                     .choice(fz::VerifyMode::mixed_order)
                     .byte(static_cast<std::uint8_t>(indices * 3))
                     .field(Bytes(32, static_cast<std::uint8_t>(indices + 1)), 32)
                     .field(Bytes(32, static_cast<std::uint8_t>(indices + 2)), 32)
                     .byte(static_cast<std::uint8_t>(indices))
                     .append({'m', 'i', 'x', 'e', 'd'}));
  }
}

void write_arithmetic_seeds(const std::vector<Vector>& vectors, Corpus corpus) {
  // S values around L, R and key encodings that are non-canonical, of small
  // order or off the curve: the signature as the 64-byte wide value, the key
  // and R as the two limb sets (and so as the encodings decoded).
  for (const Vector& v : vectors) {
    const Bytes r(v.signature.begin(), v.signature.begin() + std::min<std::size_t>(32, v.signature.size()));
    corpus.write(v.name, Seed().byte(v.key.empty() ? 0 : v.key[0]).field(v.signature, 64).field(v.key, 40).field(r, 40));
  }
  corpus.write("all-ones", Seed().field(Bytes(fz::ARITHMETIC_INPUT_BYTES, 0xff), fz::ARITHMETIC_INPUT_BYTES));
  corpus.write("zeros", Seed().field({}, fz::ARITHMETIC_INPUT_BYTES));
}

void write_runtime_seeds(Corpus corpus) {
  using fz::AmountKind;
  using fz::RuntimeOp;
  using fz::SignatureKind;
  constexpr std::uint8_t PLAIN_SAME_SHARD = fz::RUNTIME_KEYS, PLAIN_FREE_SHARD = fz::RUNTIME_KEYS + 1;
  const auto transfer = [](Seed& seed, std::uint8_t sender, std::uint8_t recipient, AmountKind amount, std::uint16_t offset,
                           SignatureKind signature) {
    seed.byte(sender).byte(recipient).choice(amount).u16(offset).choice(signature);
  };
  const auto single = [&](Seed& seed, std::uint8_t sender, std::uint8_t recipient, AmountKind amount, std::uint16_t offset,
                          SignatureKind signature = SignatureKind::valid) {
    seed.choice(RuntimeOp::transfer);
    transfer(seed, sender, recipient, amount, offset, signature);
  };
  const auto set_account = [](Seed& seed, std::uint8_t index, fz::BalanceKind kind, std::uint64_t value, std::uint8_t shape) {
    seed.choice(RuntimeOp::set_account).byte(index).choice(kind).u64(value).byte(shape);
  };

  Seed signatures;
  for (std::uint8_t kind = 0; kind < static_cast<std::uint8_t>(SignatureKind::count); ++kind) {
    single(signatures, 0, PLAIN_SAME_SHARD, AmountKind::offset, 100, static_cast<SignatureKind>(kind));
  }
  corpus.write("signatures", signatures);

  Seed funds;
  set_account(funds, 1, fz::BalanceKind::value, 500, 0x83);
  single(funds, 1, PLAIN_FREE_SHARD, AmountKind::sender_funds_less, 0);
  single(funds, 1, PLAIN_FREE_SHARD, AmountKind::above_sender_funds, 0);
  single(funds, 2, 2, AmountKind::offset, 100);
  single(funds, 3, 3, AmountKind::above_sender_funds, 0);
  single(funds, 4, 0, AmountKind::sender_funds_less, 0);
  corpus.write("funds-and-self-transfers", funds);

  Seed overflow;
  set_account(overflow, PLAIN_SAME_SHARD, fz::BalanceKind::near_max, 0, 0);
  single(overflow, 0, PLAIN_SAME_SHARD, AmountKind::offset, 1);
  set_account(overflow, PLAIN_FREE_SHARD, fz::BalanceKind::near_max, 1000, 0x41);
  single(overflow, 0, PLAIN_FREE_SHARD, AmountKind::recipient_headroom_less, 0);
  single(overflow, 1, PLAIN_FREE_SHARD, AmountKind::above_recipient_headroom, 0);
  corpus.write("credits-at-the-maximum", overflow);

  // Batches across the 64-transfer chunk boundary, on both verifiers.
  for (std::uint8_t verifier = 0; verifier < static_cast<std::uint8_t>(fz::BatchVerifierKind::count); ++verifier) {
    Seed batch;
    const std::uint8_t count = 70;
    batch.choice(RuntimeOp::batch).byte(count - 1).byte(verifier);
    for (std::uint8_t i = 0; i < count; ++i) {
      transfer(batch, i % fz::RUNTIME_KEYS, (i * 3) % fz::RUNTIME_ADDRESSES,
               static_cast<AmountKind>(i % static_cast<std::uint8_t>(AmountKind::count)), i,
               i % 7 == 0 ? static_cast<SignatureKind>(1 + i % 4) : SignatureKind::valid);
    }
    corpus.write("batch-" + std::to_string(verifier), batch);
  }
}

// One entry of a fuzz_sign batch: the seed, then the message's length and
// bytes (at most 255 of them).
void sign_entry(Seed& seed, const Bytes& secret, const Bytes& message) {
  const std::size_t length = std::min<std::size_t>(message.size(), 255);
  seed.field(secret, 32).byte(static_cast<std::uint8_t>(length)).append(Bytes(message.begin(), message.begin() + length));
}

void write_sign_seeds(const std::vector<Vector>& vectors, Corpus corpus) {
  using torvel::reference::from_hex;
  // The RFC 8032 section 7.1 secrets and messages (TEST 1024's cut to its
  // first 255 bytes), each alone and all in one batch.
  Seed all_rfc;
  all_rfc.byte(static_cast<std::uint8_t>(std::size(torvel::reference::RFC8032_VECTORS) - 1));
  for (const auto& v : torvel::reference::RFC8032_VECTORS) {
    const Bytes secret = from_hex(v.secret), message = from_hex(v.message);
    Seed alone;
    sign_entry(alone.byte(0), secret, message);
    corpus.write(std::string("rfc8032-") + v.label, alone);
    sign_entry(all_rfc, secret, message);
  }
  corpus.write("rfc8032-all", all_rfc);

  // The CCTV and Wycheproof messages, with the vector's public key bytes as
  // the seed (any 32 bytes are one), in consecutive batches of 1, 2, ...,
  // SIGN_BATCH_MAX entries.
  std::size_t next = 0;
  for (std::size_t size = 1; next < vectors.size(); size = size % fz::SIGN_BATCH_MAX + 1) {
    const std::size_t count = std::min(size, vectors.size() - next);
    Seed batch;
    batch.byte(static_cast<std::uint8_t>(count - 1));
    for (std::size_t i = 0; i < count; ++i) sign_entry(batch, vectors[next + i].key, vectors[next + i].message);
    corpus.write("vectors-" + vectors[next].name + "-" + std::to_string(count), batch);
    next += count;
  }

  // Full batches whose lanes differ in message length around the SHA-512
  // block boundaries of both hashes (prefix || M and R || A || M, 32 and 64
  // bytes before M, 17 bytes of padding), with all-zero and all-one seeds
  // among byte-pattern ones.
  const std::size_t lengths[] = {0, 1, 47, 48, 79, 80, 175, 176, 207, 208, 255};
  for (std::size_t start = 0; start < 2; ++start) {
    Seed batch;
    batch.byte(static_cast<std::uint8_t>(fz::SIGN_BATCH_MAX - 1));
    for (std::size_t i = 0; i < fz::SIGN_BATCH_MAX; ++i) {
      const std::uint8_t fill = i == 0 ? 0x00 : i == 1 ? 0xff : static_cast<std::uint8_t>(17 * i + start);
      const std::size_t length = lengths[(i * (start + 1)) % std::size(lengths)];
      sign_entry(batch, Bytes(32, fill), Bytes(length, static_cast<std::uint8_t>(i)));
    }
    corpus.write("block-boundaries-" + std::to_string(start), batch);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  try {
    const std::vector<Vector> vectors = read_vectors(argv[1]);
    const fs::path out = argv[2];
    write_verify_seeds(vectors, Corpus(out / "fuzz_verify"));
    write_arithmetic_seeds(vectors, Corpus(out / "fuzz_arithmetic"));
    write_runtime_seeds(Corpus(out / "fuzz_runtime"));
    write_sign_seeds(vectors, Corpus(out / "fuzz_sign"));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "write_seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
