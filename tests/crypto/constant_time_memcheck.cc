// Run under Valgrind's memcheck: key derivation and signing with every secret
// byte marked undefined, so memcheck reports each branch and each memory
// address that depends on a secret ("Conditional jump or move depends on
// uninitialised value(s)", "Use of uninitialised value of size 8"). Outputs
// are marked defined (they are public) before they are compared.
//
// Usage: constant_time_memcheck [planted-branch | planted-index]
// With no argument it runs the single-key derivation and signing and the
// batch path on the portable backend and on the AVX2 backend (where the CPU,
// as Valgrind presents it, has AVX2; Valgrind runs no AVX-512, so the IFMA
// backend is checked by dudect_sign instead), and exits 1 if a key or
// signature differs from the single-key path's. The planted modes run a deliberately secret-dependent
// branch or table lookup instead, to show that memcheck flags them.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/batch.h"
#include "crypto/ed25519/ed25519.h"

namespace {

namespace ed = torvel::ed25519;

void mark_secret(void* data, std::size_t size) { VALGRIND_MAKE_MEM_UNDEFINED(data, size); }
void mark_public(const void* data, std::size_t size) { VALGRIND_MAKE_MEM_DEFINED(data, size); }

ed::Seed seed_for(int i) {
  ed::Seed seed;
  for (std::size_t b = 0; b < seed.size(); ++b) seed[b] = static_cast<std::uint8_t>(i * 37 + b * 11 + 5);
  return seed;
}

int check_engine() {
  constexpr int KEYS = 9;  // full groups of 4 and 8 lanes and a short one
  std::vector<ed::Seed> seeds;
  std::vector<std::vector<std::uint8_t>> messages;
  for (int i = 0; i < KEYS; ++i) {
    seeds.push_back(seed_for(i));
    messages.emplace_back(static_cast<std::size_t>(i * 29), static_cast<std::uint8_t>(i));
  }
  for (auto& seed : seeds) mark_secret(seed.data(), seed.size());

  // The single-key path (SigningKey, portable).
  std::vector<ed::Signature> single_signatures;
  std::vector<std::array<std::uint8_t, 32>> single_keys;
  for (int i = 0; i < KEYS; ++i) {
    auto derived = ed::SigningKey::from_secret(seeds[i]);
    const auto& key = std::get<ed::SigningKey>(derived);
    auto signature = std::get<ed::Signature>(key.sign(messages[i]));
    mark_public(&signature, sizeof(signature));
    mark_public(key.public_key().encoding().data(), 32);
    single_signatures.push_back(signature);
    single_keys.push_back(key.public_key().encoding());
  }

  // The batch path on each backend Valgrind can run.
  int mismatches = 0;
  for (const ed::Backend kind : {ed::Backend::portable, ed::Backend::avx2}) {
    if (!ed::supported(kind)) {
      std::printf("%s batch: not supported here, skipped\n", std::string(ed::backend_name(kind)).c_str());
      continue;
    }
    ed::SigningKeyBatch batch;
    if (batch.derive(seeds, kind)) return 1;
    std::vector<std::span<const std::uint8_t>> views(messages.begin(), messages.end());
    std::vector<ed::Signature> signatures(KEYS);
    if (batch.sign(views, signatures)) return 1;
    int backend_mismatches = 0;
    for (int i = 0; i < KEYS; ++i) {
      mark_public(&signatures[i], sizeof(signatures[i]));
      const ed::PublicKey key = batch.public_key(i);
      mark_public(key.encoding().data(), 32);
      if (key.encoding() != single_keys[i] || signatures[i] != single_signatures[i]) ++backend_mismatches;
    }
    std::printf("%s batch: %d keys derived and signed, %d mismatches\n",
                std::string(ed::backend_name(kind)).c_str(), KEYS, backend_mismatches);
    mismatches += backend_mismatches;
  }
  return mismatches == 0 ? 0 : 1;
}

// Deliberately leaky code, to show that the check above would catch such.
// An early-exit comparison, the classic timing leak.
[[gnu::noinline]] int planted_branch(const std::uint8_t* secret) {
  static const std::uint8_t guess[32] = {7, 1};
  for (int i = 0; i < 32; ++i) {
    if (secret[i] != guess[i]) return i;
  }
  return 32;
}
[[gnu::noinline]] int planted_index(const std::uint8_t* secret) {
  static const std::uint8_t table[256] = {1, 2, 3};
  return table[secret[0]];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode.empty()) return check_engine();
  std::uint8_t secret[32] = {7};
  mark_secret(secret, sizeof(secret));
  volatile int sink = 0;
  if (mode == "planted-branch") {
    sink = planted_branch(secret);
  } else if (mode == "planted-index") {
    sink = planted_index(secret);
  } else {
    std::fprintf(stderr, "unknown mode\n");
    return 2;
  }
  (void)sink;
  return 0;
}
