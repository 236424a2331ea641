// Single-thread Ed25519 timings: the portable engine one signature at a time
// next to OpenSSL and libsodium (libsodium is used here only, as a yardstick),
// and batch verification on the portable and AVX-512 IFMA backends.
//
// Each benchmark cycles through a pool of pre-generated (key, 72-byte
// message, signature) triples so that no call sees the same inputs twice in a
// row. Every iteration checks its verdict and stops the benchmark with an
// error if it is wrong, so a broken implementation cannot report a fast time.
// Key derivation and signing are timed by bench_sign.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <variant>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/batch.h"
#include "crypto/ed25519/ed25519.h"
#include "reference/openssl_ed25519.h"

namespace {

namespace ed = torvel::ed25519;

constexpr std::size_t kPoolSize = 64;  // power of two: the index wraps with a mask
constexpr std::size_t kMessageBytes = 72;

using torvel::reference::MdCtxPtr;
using torvel::reference::PkeyPtr;

struct Triple {
  std::array<std::uint8_t, 32> secret;
  std::array<std::uint8_t, 32> public_key;
  std::array<std::uint8_t, kMessageBytes> message;
  ed::Signature signature;             // reference signature, made by libsodium
  std::optional<ed::PublicKey> engine_key;  // decoded once, as a ledger caches keys
  PkeyPtr openssl_key;                 // made once per key
};

// Builds the pool with a fixed seed. The reference key and signature come from
// libsodium, so the engine's and OpenSSL's results are checked against a third
// implementation. Returns an empty pool if anything fails.
std::vector<Triple> make_pool() {
  std::mt19937_64 rng(0xbe0c'ed25'519b'e0c5ULL);
  std::vector<Triple> pool(kPoolSize);
  for (Triple& t : pool) {
    for (auto& b : t.secret) b = static_cast<std::uint8_t>(rng());
    for (auto& b : t.message) b = static_cast<std::uint8_t>(rng());
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> expanded{};
    if (crypto_sign_seed_keypair(t.public_key.data(), expanded.data(), t.secret.data()) != 0 ||
        crypto_sign_detached(t.signature.data(), nullptr, t.message.data(), t.message.size(),
                             expanded.data()) != 0) {
      return {};
    }
    t.engine_key = ed::PublicKey::from_bytes(t.public_key);
    t.openssl_key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                    t.public_key.data(), t.public_key.size()));
    if (!t.engine_key || !t.openssl_key) return {};
  }
  return pool;
}

std::vector<Triple>& pool() {
  static std::vector<Triple> instance = make_pool();
  return instance;
}

// Shared preamble: a pool that failed to build makes every benchmark an error.
bool pool_ready(benchmark::State& state) {
  if (pool().size() != kPoolSize) {
    state.SkipWithError("could not build the input pool");
    return false;
  }
  return true;
}

// --- verification ----------------------------------------------------------

void BM_Verify_portable(benchmark::State& state) {
  if (!pool_ready(state)) return;
  std::size_t i = 0;
  for (auto _ : state) {
    const Triple& t = pool()[i++ & (kPoolSize - 1)];
    const bool ok = t.engine_key->verify(t.message, t.signature);
    benchmark::DoNotOptimize(ok);
    if (!ok) {
      state.SkipWithError("portable verifier rejected a valid signature");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// What an application pays for a fresh (key, message, signature): DigestVerify
// needs a DigestVerifyInit per signature; the EVP_MD_CTX is reused and the
// EVP_PKEY is made once per key. The context is reset before each Init: on
// OpenSSL 3.0, re-initialising a used context with a different EVP_PKEY keeps
// verifying against the previous key, so correct reuse needs the reset.
void BM_Verify_openssl(benchmark::State& state) {
  if (!pool_ready(state)) return;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) {
    state.SkipWithError("EVP_MD_CTX_new failed");
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const Triple& t = pool()[i++ & (kPoolSize - 1)];
    const bool ok =
        EVP_MD_CTX_reset(ctx.get()) == 1 &&
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, t.openssl_key.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), t.signature.data(), t.signature.size(), t.message.data(),
                         t.message.size()) == 1;
    benchmark::DoNotOptimize(ok);
    if (!ok) {
      state.SkipWithError("OpenSSL rejected a valid signature");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Verify_libsodium(benchmark::State& state) {
  if (!pool_ready(state)) return;
  std::size_t i = 0;
  for (auto _ : state) {
    const Triple& t = pool()[i++ & (kPoolSize - 1)];
    const bool ok = crypto_sign_verify_detached(t.signature.data(), t.message.data(),
                                                t.message.size(), t.public_key.data()) == 0;
    benchmark::DoNotOptimize(ok);
    if (!ok) {
      state.SkipWithError("libsodium rejected a valid signature");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Batch verification on one backend: the whole pool per iteration (full
// groups on the vector backends), reported per signature.
template <ed::Backend kind>
void BM_VerifyBatch(benchmark::State& state) {
  if (!pool_ready(state)) return;
  if (!ed::supported(kind)) {
    state.SkipWithError("backend not supported on this CPU");
    return;
  }
  std::vector<ed::VerifyRequest> requests;
  for (const Triple& t : pool()) requests.push_back(ed::verify_request(*t.engine_key, t.message, t.signature));
  bool results[kPoolSize];
  for (auto _ : state) {
    ed::verify_batch(kind, requests, results);
    benchmark::DoNotOptimize(results);
    if (!std::all_of(std::begin(results), std::end(results), [](bool ok) { return ok; })) {
      state.SkipWithError("batch verifier rejected a valid signature");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPoolSize));
  // Time per signature, comparable with the one-at-a-time benchmarks.
  state.counters["per_signature"] = benchmark::Counter(
      kPoolSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) {
    std::fprintf(stderr, "sodium_init failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const struct {
    const char* name;
    void (*fn)(benchmark::State&);
  } benchmarks[] = {
      {"BM_Verify/portable", BM_Verify_portable},
      {"BM_Verify/openssl", BM_Verify_openssl},
      {"BM_Verify/libsodium", BM_Verify_libsodium},
      {"BM_VerifyBatch/portable", BM_VerifyBatch<ed::Backend::portable>},
      {"BM_VerifyBatch/avx512_ifma", BM_VerifyBatch<ed::Backend::avx512_ifma>},
      {"BM_VerifyBatch/avx2", BM_VerifyBatch<ed::Backend::avx2>},
  };
  for (const auto& b : benchmarks) {
    benchmark::RegisterBenchmark(b.name, b.fn)->Unit(benchmark::kNanosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
