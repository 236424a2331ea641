// Single-core key derivation + signing of one 72-byte message per
// transaction: the batch paths of the AVX-512 IFMA and AVX2 backends
// (derive + sign through the dispatch, 64 transactions per call), the
// portable engine (SigningKey::from_secret + sign), libsodium
// (crypto_sign_seed_keypair + crypto_sign_detached) and OpenSSL EVP (raw
// private key + DigestSign), all reported per transaction in the "per_tx"
// counter. A backend this CPU lacks reports an error instead.
//
// The pool holds 64 (seed, message) pairs with libsodium's signature as the
// reference; every iteration compares its signatures with it and stops the
// benchmark with an error on a mismatch, so a broken path cannot report a
// fast time. Variants of the batch path (derivation alone, signing alone)
// and the cost of the stack/register scrub show where the time goes.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/arith/expanded_key.h"
#include "crypto/ed25519/backend/avx2/scrub.h"
#include "crypto/ed25519/backend/ifma/scrub.h"
#include "crypto/ed25519/ed25519.h"
#include "reference/openssl_ed25519.h"

namespace {

namespace ed = torvel::ed25519;
using ed::backend::arith::ExpandedKey;
using torvel::reference::MdCtxPtr;
using torvel::reference::PkeyPtr;

constexpr std::size_t kBatch = 64;  // transactions per batch call; also the pool size
constexpr std::size_t kMessageBytes = 72;

struct Pool {
  ed::Seed seeds[kBatch];
  std::array<std::uint8_t, kMessageBytes> messages[kBatch];
  std::span<const std::uint8_t> message_spans[kBatch];
  std::array<std::uint8_t, 64> reference[kBatch];  // libsodium's signatures
  bool ready = false;
};

Pool make_pool() {
  Pool p;
  std::mt19937_64 rng(0x5197'0000'ed25'519aULL);
  for (std::size_t i = 0; i < kBatch; ++i) {
    for (auto& b : p.seeds[i]) b = static_cast<std::uint8_t>(rng());
    for (auto& b : p.messages[i]) b = static_cast<std::uint8_t>(rng());
    p.message_spans[i] = p.messages[i];
    std::uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
    std::uint8_t expanded[crypto_sign_SECRETKEYBYTES];
    if (crypto_sign_seed_keypair(public_key, expanded, p.seeds[i].data()) != 0 ||
        crypto_sign_detached(p.reference[i].data(), nullptr, p.messages[i].data(),
                             kMessageBytes, expanded) != 0) {
      return p;
    }
    sodium_memzero(expanded, sizeof(expanded));
  }
  p.ready = true;
  return p;
}

const Pool& pool() {
  static const Pool instance = make_pool();
  return instance;
}

bool pool_ready(benchmark::State& state) {
  if (!pool().ready) {
    state.SkipWithError("could not build the input pool");
    return false;
  }
  return true;
}

bool backend_ready(benchmark::State& state, ed::Backend kind) {
  if (!pool_ready(state)) return false;
  if (!ed::supported(kind)) {
    state.SkipWithError("this CPU cannot run the backend");
    return false;
  }
  return true;
}

void set_per_tx(benchmark::State& state, std::size_t per_iteration) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(per_iteration));
  state.counters["per_tx"] = benchmark::Counter(
      static_cast<double>(per_iteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

bool signatures_match(const ed::Signature* signatures) {
  for (std::size_t i = 0; i < kBatch; ++i) {
    if (signatures[i] != pool().reference[i]) return false;
  }
  return true;
}

// --- the vector batch paths ------------------------------------------------

void BM_KeygenAndSign_batch64(benchmark::State& state, ed::Backend kind) {
  if (!backend_ready(state, kind)) return;
  const ed::backend::Operations& backend = ed::backend::operations(kind);
  std::vector<ExpandedKey> keys(kBatch);
  ed::Signature signatures[kBatch];
  for (auto _ : state) {
    const bool ok = backend.derive(std::span(pool().seeds), keys) && backend.sign(keys, std::span(pool().message_spans), std::span(signatures));
    benchmark::DoNotOptimize(signatures);
    if (!ok || !signatures_match(signatures)) {
      state.SkipWithError("batch signature differs from the reference");
      break;
    }
  }
  set_per_tx(state, kBatch);
}

// The two halves alone.
void BM_Keygen_batch64(benchmark::State& state, ed::Backend kind) {
  if (!backend_ready(state, kind)) return;
  const ed::backend::Operations& backend = ed::backend::operations(kind);
  std::vector<ExpandedKey> keys(kBatch);
  for (auto _ : state) {
    if (!backend.derive(std::span(pool().seeds), keys)) {
      state.SkipWithError("derive failed");
      break;
    }
    benchmark::DoNotOptimize(keys.data());
  }
  set_per_tx(state, kBatch);
}

void BM_Sign_batch64(benchmark::State& state, ed::Backend kind) {
  if (!backend_ready(state, kind)) return;
  const ed::backend::Operations& backend = ed::backend::operations(kind);
  std::vector<ExpandedKey> keys(kBatch);
  ed::Signature signatures[kBatch];
  bool ok = backend.derive(std::span(pool().seeds), keys);
  for (auto _ : state) {
    ok = ok && backend.sign(keys, std::span(pool().message_spans), std::span(signatures));
    benchmark::DoNotOptimize(signatures);
    if (!ok || !signatures_match(signatures)) {
      state.SkipWithError("batch signature differs from the reference");
      break;
    }
  }
  set_per_tx(state, kBatch);
}

// What one scrub of stack and registers costs (each derive and sign
// call of a vector backend does one).
void BM_ScrubAfterSecretKernels(benchmark::State& state, ed::Backend kind) {
  if (!backend_ready(state, kind)) return;
  void (*const scrub)() = kind == ed::Backend::avx512_ifma ? ed::backend::ifma::scrub_after_secret_kernels
                                                    : ed::backend::avx2::scrub_after_secret_kernels;
  for (auto _ : state) scrub();
}

// --- one transaction at a time ----------------------------------------------

void BM_KeygenAndSign_portable(benchmark::State& state) {
  if (!pool_ready(state)) return;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t n = i++ % kBatch;
    auto derived = ed::SigningKey::from_secret(pool().seeds[n]);
    const auto* key = std::get_if<ed::SigningKey>(&derived);
    if (key == nullptr) {
      state.SkipWithError("from_secret failed");
      break;
    }
    const auto result = key->sign(pool().messages[n]);
    const auto* signature = std::get_if<ed::Signature>(&result);
    if (signature == nullptr || *signature != pool().reference[n]) {
      state.SkipWithError("portable signature differs from the reference");
      break;
    }
    benchmark::DoNotOptimize(signature->data());
  }
  set_per_tx(state, 1);
}

void BM_KeygenAndSign_libsodium(benchmark::State& state) {
  if (!pool_ready(state)) return;
  std::size_t i = 0;
  std::uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
  std::uint8_t expanded[crypto_sign_SECRETKEYBYTES];
  std::array<std::uint8_t, 64> signature{};
  for (auto _ : state) {
    const std::size_t n = i++ % kBatch;
    const bool ok = crypto_sign_seed_keypair(public_key, expanded, pool().seeds[n].data()) == 0 &&
                    crypto_sign_detached(signature.data(), nullptr, pool().messages[n].data(),
                                         kMessageBytes, expanded) == 0 &&
                    signature == pool().reference[n];
    benchmark::DoNotOptimize(signature.data());
    if (!ok) {
      state.SkipWithError("libsodium signature differs from the reference");
      break;
    }
  }
  sodium_memzero(expanded, sizeof(expanded));
  set_per_tx(state, 1);
}

// A fresh EVP_PKEY per transaction (that is OpenSSL's key derivation); the
// digest context is reused, reset before each DigestSignInit.
void BM_KeygenAndSign_openssl(benchmark::State& state) {
  if (!pool_ready(state)) return;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) {
    state.SkipWithError("EVP_MD_CTX_new failed");
    return;
  }
  std::size_t i = 0;
  std::array<std::uint8_t, 64> signature{};
  for (auto _ : state) {
    const std::size_t n = i++ % kBatch;
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, pool().seeds[n].data(), 32));
    std::size_t length = signature.size();
    const bool ok = key && EVP_MD_CTX_reset(ctx.get()) == 1 &&
                    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestSign(ctx.get(), signature.data(), &length,
                                   pool().messages[n].data(), kMessageBytes) == 1 &&
                    length == signature.size() && signature == pool().reference[n];
    benchmark::DoNotOptimize(signature.data());
    if (!ok) {
      state.SkipWithError("OpenSSL signature differs from the reference");
      break;
    }
  }
  set_per_tx(state, 1);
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
    const char* suffix;
    void (*fn)(benchmark::State&, ed::Backend);
  } batch_benchmarks[] = {
      {"BM_KeygenAndSign/", "_batch64", BM_KeygenAndSign_batch64},
      {"BM_Keygen/", "_batch64", BM_Keygen_batch64},
      {"BM_Sign/", "_batch64", BM_Sign_batch64},
      {"BM_ScrubAfterSecretKernels/", "", BM_ScrubAfterSecretKernels},
  };
  for (const auto& b : batch_benchmarks) {
    for (const ed::Backend kind : {ed::Backend::avx512_ifma, ed::Backend::avx2}) {
      const std::string name = b.name + std::string(ed::backend_name(kind)) + b.suffix;
      benchmark::RegisterBenchmark(name.c_str(), b.fn, kind)->Unit(benchmark::kNanosecond);
    }
  }
  const struct {
    const char* name;
    void (*fn)(benchmark::State&);
  } single_benchmarks[] = {
      {"BM_KeygenAndSign/portable", BM_KeygenAndSign_portable},
      {"BM_KeygenAndSign/libsodium", BM_KeygenAndSign_libsodium},
      {"BM_KeygenAndSign/openssl", BM_KeygenAndSign_openssl},
  };
  for (const auto& b : single_benchmarks) {
    benchmark::RegisterBenchmark(b.name, b.fn)->Unit(benchmark::kNanosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
