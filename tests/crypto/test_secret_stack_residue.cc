// What key derivation and signing leave in the dead stack below their caller
// once they return, on the portable single-key path (SigningKey) and on
// every backend's batch path through the dispatch (those this CPU lacks are
// skipped). A stack region far deeper than any of them reaches is painted
// with a known byte from a helper frame, the operation runs from the same
// depth, and the same helper frame reads the region back:
//  - the deepest byte the operation wrote lies at most a call's frame below
//    the zeroed stretch the scrub leaves (SCRUB_STACK_BYTES of it for the
//    vector backends, portable::SCRUB_BYTES for the portable path), so
//    nothing the secret work touched lies deeper than the scrub reaches;
//  - no copy of a secret remains anywhere in the region: every 8-byte word,
//    at any offset and in either byte order, of the seed, its SHA-512 (the
//    pruned scalar and the nonce prefix among it), the nonce digest, the
//    nonce r and the signed radix-16 digits of the scalar and of r, and
//    every limb of the comb-table entries the portable mul_base selects by
//    those digits (and of their negations, which it also forms).
// The expected secrets come from OpenSSL's SHA-512, BIGNUM mod L and the
// engine's own recoding and point arithmetic, all computed before the
// region is painted.
//
// The region is read back through memory an empty asm claims to write, from
// noinline frames, so the optimiser can neither drop the painting nor assume
// what the read finds. The read's own call writes its return address and
// saved registers over the region's top few words, where only the
// operation's outermost frame was. Sanitizers move locals onto stacks of
// their own and surround them with redzones, so every case skips under
// AddressSanitizer and ThreadSanitizer.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "crypto/ed25519/backend/arith/expanded_key.h"
#include "crypto/ed25519/backend/arith/point.h"
#include "crypto/ed25519/backend/common/scalar.h"
#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/common/stack_scrub.h"
#include "crypto/ed25519/backend/portable/scalar_mult.h"
#include "crypto/ed25519/backend/portable/sign.h"
#include "crypto/ed25519/ed25519.h"
#include "reference/bignum.h"
#include "reference/openssl_ed25519.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TORVEL_SANITIZED_STACK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TORVEL_SANITIZED_STACK 1
#endif
#endif

namespace torvel::ed25519::backend {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

#ifdef TORVEL_SANITIZED_STACK
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// ---------------------------------------------------------------------------
// The probe: paint, run, read back, all at one stack depth.

constexpr std::size_t REGION_BYTES = 64 * 1024;
constexpr unsigned char PAINT = 0xa5;

enum class Probe { paint, read };

// One frame for both uses, called from one caller at one stack pointer, so
// `region` lies at the same addresses when painted and when read.
[[gnu::noinline]] void probe_region(Probe probe, std::vector<unsigned char>* image) {
  unsigned char region[REGION_BYTES];
  if (probe == Probe::paint) {
    std::memset(region, PAINT, sizeof(region));
    asm volatile("" : : "r"(region) : "memory");  // the stores stay
    return;
  }
  asm volatile("" : "=m"(region));  // its bytes are whatever the stack holds
  image->assign(region, region + sizeof(region));
}

// The region after `operation` ran right below this frame: image[0] is its
// deepest byte, image[REGION_BYTES - 1] the one next to this frame.
[[gnu::noinline]] std::vector<unsigned char> stack_after(const std::function<void()>& operation) {
  probe_region(Probe::paint, nullptr);
  operation();
  std::vector<unsigned char> image;
  probe_region(Probe::read, &image);
  return image;
}

// ---------------------------------------------------------------------------
// What the image shows.

// The secrets' 8-byte words, each with a name for failure messages.
class Needles {
 public:
  // Every 8-byte word of `bytes` (a multiple of 8 long), in both byte orders.
  // Words with few or many set bits (zeros, small digit runs) could occur by
  // chance and are left out.
  void add_words(std::span<const std::uint8_t> bytes, const std::string& name) {
    for (std::size_t offset = 0; offset + 8 <= bytes.size(); offset += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + offset, 8);
      add(word, name + " word " + std::to_string(offset / 8));
      add(__builtin_bswap64(word), name + " word " + std::to_string(offset / 8) + " byte-swapped");
    }
  }

  void add_limbs(const arith::FieldElement& a, const std::string& name) {
    for (int i = 0; i < 5; ++i) add(a.v[i], name + " limb " + std::to_string(i));
  }

  std::size_t size() const { return words_.size(); }

  // "name at depth d" for every needle found at any offset of `image`, depth
  // counted in bytes from the top of the region.
  std::vector<std::string> found_in(const std::vector<unsigned char>& image) const {
    std::vector<std::string> found;
    for (std::size_t offset = 0; offset + 8 <= image.size(); ++offset) {
      std::uint64_t word;
      std::memcpy(&word, image.data() + offset, 8);
      const auto hit = words_.find(word);
      if (hit != words_.end()) found.push_back(hit->second + " at depth " + std::to_string(image.size() - offset));
    }
    return found;
  }

 private:
  void add(std::uint64_t word, const std::string& name) {
    const int bits = __builtin_popcountll(word);
    if (bits < 12 || bits > 52) return;
    words_.emplace(word, name);
  }

  std::unordered_map<std::uint64_t, std::string> words_;
};

// Where the operation wrote, in bytes below the top of the region: the
// deepest written byte, and the longest stretch of zeros (the scrub's).
struct Reach {
  std::size_t deepest;
  std::size_t zeros_top, zeros_bottom;
};

Reach reach_of(const std::vector<unsigned char>& image) {
  const std::size_t size = image.size();
  Reach reach{0, 0, 0};
  const auto written = std::find_if(image.begin(), image.end(), [](unsigned char b) { return b != PAINT; });
  reach.deepest = static_cast<std::size_t>(image.end() - written);
  std::size_t run_start = 0, best_start = 0, best_length = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && image[i] == 0) continue;
    if (i - run_start > best_length) {
      best_length = i - run_start;
      best_start = run_start;
    }
    run_start = i + 1;
  }
  reach.zeros_bottom = size - best_start;
  reach.zeros_top = size - best_start - best_length;
  return reach;
}

// The scrub's call of its clearing function writes a return address and
// little else below the scrubbed buffer.
constexpr std::size_t BELOW_SCRUB_BYTES = 256;

// What is wrong with one image, one line each ("" when nothing): the paint
// must reach deeper than the operation, the deepest write must lie just
// below a zeroed stretch of at least half of `scrubbed` bytes (the rest may
// have been written again by the operation's callers on their way out),
// and no needle may be left.
std::string residue_problems(const std::vector<unsigned char>& image, const Needles& needles,
                             std::size_t scrubbed) {
  std::string problems;
  const Reach reach = reach_of(image);
  if (reach.deepest + 4096 > REGION_BYTES) problems += "the paint does not reach deeper than the operation\n";
  if (reach.zeros_bottom - reach.zeros_top < scrubbed / 2) {
    problems += "no zeroed stretch of " + std::to_string(scrubbed / 2) + " bytes\n";
  }
  if (reach.deepest > reach.zeros_bottom + BELOW_SCRUB_BYTES) {
    problems += "written " + std::to_string(reach.deepest) + " bytes deep, below the zeroed stretch from " +
                std::to_string(reach.zeros_top) + " to " + std::to_string(reach.zeros_bottom) + "\n";
  }
  const std::vector<std::string> found = needles.found_in(image);
  if (!found.empty()) {
    problems += std::to_string(found.size()) + " secret words left:\n";
    for (std::size_t i = 0; i < found.size() && i < 12; ++i) problems += "  " + found[i] + "\n";
  }
  return problems;
}

// ---------------------------------------------------------------------------
// The secrets of one seed and message.

std::array<std::uint8_t, 64> openssl_sha512(std::initializer_list<std::span<const std::uint8_t>> pieces) {
  std::vector<std::uint8_t> joined;
  for (const auto& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  std::array<std::uint8_t, 64> out{};
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(joined.data(), joined.size(), out.data(), &length, EVP_sha512(), nullptr), 1);
  return out;
}

// The comb entry (magnitude 256^row) B in niels form, fully reduced as the
// generated table holds it.
arith::NielsPoint comb_entry(int row, int magnitude) {
  Bytes32 multiple{};
  multiple[static_cast<std::size_t>(row)] = static_cast<std::uint8_t>(magnitude);  // |digit| 256^row
  const arith::NielsPoint n = arith::to_niels(arith::to_affine(portable::mul_base(multiple)));
  const auto reduced = [](const arith::FieldElement& a) {
    Bytes32 bytes;
    arith::to_bytes(a, bytes);
    return arith::from_bytes(bytes);
  };
  return arith::NielsPoint{reduced(n.y_plus_x), reduced(n.y_minus_x), reduced(n.xy2d)};
}

// A scalar multiplied by the fixed-base multiplications: its bytes, its
// signed radix-16 digits and the portable comb entries they select (and
// the negations select_comb forms of them).
void add_multiplied_scalar(Needles& needles, const Bytes32& scalar, const std::string& name) {
  needles.add_words(scalar, name);
  const std::array<std::int8_t, 64> digits = signed_radix16(scalar);
  needles.add_words(std::span(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()),
                    name + " radix-16 digits");
  for (int i = 0; i < 64; ++i) {
    if (digits[i] == 0) continue;
    const std::string entry = name + " digit " + std::to_string(i) + " entry";
    const arith::NielsPoint n = comb_entry(i / 2, digits[i] < 0 ? -digits[i] : digits[i]);
    needles.add_limbs(n.y_plus_x, entry + " y+x");
    needles.add_limbs(n.y_minus_x, entry + " y-x");
    needles.add_limbs(n.xy2d, entry + " 2dxy");
    needles.add_limbs(arith::carry(arith::neg(n.xy2d)), entry + " -2dxy");
  }
}

struct Secrets {
  Needles derivation, signing;
};

Secrets secrets_of(const std::vector<Seed>& seeds, const std::vector<std::vector<std::uint8_t>>& messages) {
  Secrets secrets;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const std::string key = "key " + std::to_string(i) + " ";
    const Bytes64 h = openssl_sha512({seeds[i]});
    Bytes32 scalar, prefix;
    std::copy(h.begin(), h.begin() + 32, scalar.begin());
    std::copy(h.begin() + 32, h.end(), prefix.begin());
    scalar[0] &= 248;
    scalar[31] &= 127;
    scalar[31] |= 64;
    const Bytes64 nonce_digest = openssl_sha512({prefix, messages[i]});
    const reference::Bn r_value = reference::bn_mod(reference::bn_le(nonce_digest).get(), reference::L());
    const Bytes32 r = reference::le_bytes<32>(r_value.get());

    for (Needles* needles : {&secrets.derivation, &secrets.signing}) {
      needles->add_words(seeds[i], key + "seed");
      needles->add_words(h, key + "SHA-512 of the seed");
      needles->add_words(scalar, key + "pruned scalar");
    }
    add_multiplied_scalar(secrets.derivation, scalar, key + "scalar");
    secrets.signing.add_words(prefix, key + "prefix");
    secrets.signing.add_words(nonce_digest, key + "nonce digest");
    add_multiplied_scalar(secrets.signing, r, key + "nonce r");
  }
  return secrets;
}

// Seeds and messages for a whole vector group and a short one.
struct Inputs {
  std::vector<Seed> seeds;
  std::vector<std::vector<std::uint8_t>> messages;
  std::vector<std::span<const std::uint8_t>> message_spans;
  std::vector<Bytes32> public_keys;  // OpenSSL's
  std::vector<Signature> signatures;  // OpenSSL's
  Secrets secrets;
};

const Inputs& inputs() {
  static const Inputs instance = [] {
    Inputs in;
    for (std::size_t i = 0; i < 11; ++i) {
      Seed seed;
      for (std::size_t b = 0; b < seed.size(); ++b) seed[b] = static_cast<std::uint8_t>(0x3d * i + 0x95 * b + 7);
      in.seeds.push_back(seed);
      in.messages.emplace_back(20 + 13 * i, static_cast<std::uint8_t>(0x51 + i));
    }
    for (std::size_t i = 0; i < in.seeds.size(); ++i) {
      in.message_spans.emplace_back(in.messages[i]);
      const std::optional<reference::OpensslSigned> expected = reference::openssl_sign(in.seeds[i], in.messages[i]);
      if (!expected) throw std::runtime_error("OpenSSL could not sign");
      in.public_keys.push_back(expected->public_key);
      in.signatures.push_back(expected->signature);
    }
    in.secrets = secrets_of(in.seeds, in.messages);
    return in;
  }();
  return instance;
}

// ---------------------------------------------------------------------------
// The cases.

// Copies the 64 bytes at `secret` into a local and returns without wiping
// it; copy_below_pad calls it from below a 2 KB frame.
[[gnu::noinline]] void copy_into_frame(const std::uint8_t* secret) {
  unsigned char copy[64];
  std::memcpy(copy, secret, sizeof(copy));
  asm volatile("" : : "r"(copy) : "memory");  // the copy stays
}

[[gnu::noinline]] void copy_below_pad(const std::uint8_t* secret) {
  unsigned char pad[2048];
  asm volatile("" : : "r"(pad) : "memory");  // the frame keeps its size
  copy_into_frame(secret);
}

// The probe and the checks see what an operation without a scrub leaves:
// the copy of a seed's SHA-512 is found, word by word, and the deepest
// write is not below any zeroed stretch.
TEST(StackProbe, FindsAnUnscrubbedCopy) {
  if (SANITIZED) GTEST_SKIP() << "sanitizers move locals off the stack this reads";
  const Inputs& in = inputs();
  const Bytes64 h = openssl_sha512({in.seeds[0]});
  const std::vector<unsigned char> image = stack_after([&h] { copy_below_pad(h.data()); });
  const Reach reach = reach_of(image);
  EXPECT_GT(reach.deepest, 2048u);
  EXPECT_LT(reach.deepest, 4096u);
  EXPECT_EQ(in.secrets.derivation.found_in(image).size(), 8u);
  const std::string problems = residue_problems(image, in.secrets.derivation, 1024);
  EXPECT_NE(problems.find("8 secret words left"), std::string::npos) << problems;
  EXPECT_NE(problems.find("no zeroed stretch"), std::string::npos) << problems;
}

// A way to derive keys and sign: the single-key SigningKey (no backend) or
// a backend's batch operations through the dispatch.
struct SigningPath {
  const char* name;
  std::optional<Backend> backend;
};

void PrintTo(const SigningPath& path, std::ostream* os) { *os << path.name; }

class SecretStackResidue : public testing::TestWithParam<SigningPath> {
 protected:
  void SetUp() override {
    if (SANITIZED) GTEST_SKIP() << "sanitizers move locals off the stack this reads";
    const std::optional<Backend> backend = GetParam().backend;
    if (backend && !supported(*backend)) GTEST_SKIP() << "this CPU cannot run the backend";
#if !defined(__OPTIMIZE__)
    // Unoptimised, the vector kernels' frames hold every temporary: their
    // calls reach about 100 KB (AVX2) and 280 KB (IFMA) deep, where the
    // scrub sized for optimised code clears SCRUB_STACK_BYTES.
    if (backend && *backend != Backend::portable) GTEST_SKIP() << "unoptimised vector code outreaches its scrub";
#endif
  }
  // What the scrub of this path clears below the function that calls it.
  static std::size_t scrubbed_bytes() {
    return GetParam().backend && *GetParam().backend != Backend::portable ? SCRUB_STACK_BYTES : portable::SCRUB_BYTES;
  }
};

TEST_P(SecretStackResidue, DerivationLeavesNoSecretBehind) {
  const Inputs& in = inputs();
  const std::optional<Backend> backend = GetParam().backend;
  std::vector<arith::ExpandedKey> keys(in.seeds.size());
  std::vector<Bytes32> encodings;
  bool ok = true;
  const std::vector<unsigned char> image = stack_after([&] {
    if (backend) {
      ok = operations(*backend).derive(in.seeds, keys);
      for (const auto& key : keys) encodings.push_back(std::to_array(key.encoding));
      return;
    }
    for (const Seed& seed : in.seeds) {
      const auto key = SigningKey::from_secret(seed);
      ok = ok && std::holds_alternative<SigningKey>(key);
      if (ok) encodings.push_back(std::get<SigningKey>(key).public_key().encoding());
    }
  });
  for (auto& key : keys) arith::wipe_secret(key);
  ASSERT_TRUE(ok);
  ASSERT_EQ(encodings, in.public_keys);
  EXPECT_EQ(residue_problems(image, in.secrets.derivation, scrubbed_bytes()), "");
}

TEST_P(SecretStackResidue, SigningLeavesNoSecretBehind) {
  const Inputs& in = inputs();
  const std::optional<Backend> backend = GetParam().backend;
  std::vector<SigningKey> single_keys;
  std::vector<arith::ExpandedKey> keys(in.seeds.size());
  if (backend) {
    ASSERT_TRUE(operations(*backend).derive(in.seeds, keys));
  } else {
    for (const Seed& seed : in.seeds) single_keys.push_back(std::get<SigningKey>(SigningKey::from_secret(seed)));
  }
  std::vector<Signature> signatures(in.seeds.size());
  bool ok = true;
  const std::vector<unsigned char> image = stack_after([&] {
    if (backend) {
      ok = operations(*backend).sign(keys, in.message_spans, signatures);
      return;
    }
    for (std::size_t i = 0; i < single_keys.size(); ++i) {
      const auto signature = single_keys[i].sign(in.messages[i]);
      ok = ok && std::holds_alternative<Signature>(signature);
      if (ok) signatures[i] = std::get<Signature>(signature);
    }
  });
  for (auto& key : keys) arith::wipe_secret(key);
  ASSERT_TRUE(ok);
  ASSERT_EQ(signatures, in.signatures);
  EXPECT_EQ(residue_problems(image, in.secrets.signing, scrubbed_bytes()), "");
}

std::vector<SigningPath> signing_paths() {
  std::vector<SigningPath> paths = {{"SigningKey", std::nullopt}};
  for (const Backend backend : BUILT_BACKENDS) paths.push_back({backend_name(backend).data(), backend});
  return paths;
}

INSTANTIATE_TEST_SUITE_P(Paths, SecretStackResidue, testing::ValuesIn(signing_paths()),
                         [](const testing::TestParamInfo<SigningPath>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvel::ed25519::backend
