// Differential fuzz target for batch key derivation and signing: a batch of
// 1 to SIGN_BATCH_MAX input-chosen seeds and messages (layout in
// input_format.h) is derived and signed in one call on every backend this
// CPU supports (the dispatch's derive and sign: the portable code
// and, where the CPU has it, the 8-lane AVX-512 IFMA code), and every public
// key encoding, point (fully reduced coordinates, against the engine's
// decoding of OpenSSL's key) and signature must equal OpenSSL's EVP
// Ed25519 for the same seed and message. The entries past the batch must be
// left untouched.
//
// The input picks the batch size, so the entries fill full 8-lane groups
// and short final ones at every lane position, with message lengths that
// differ between the lanes of a group (the 8-lane SHA-512 runs each group
// for its longest message).
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/arith/expanded_key.h"
#include "crypto/ed25519/backend/common/sha512.h"
#include "fuzz_support.h"
#include "input_format.h"
#include "reference/hex.h"
#include "reference/signing_reference.h"

namespace {

namespace ed = torvel::ed25519;
using ed::backend::arith::ExpandedKey;
using ed::Backend;
using torvel::fuzz::SIGN_BATCH_MAX;
using torvel::reference::to_hex;

constexpr std::size_t GUARD = 8;  // entries past the batch that must stay untouched
constexpr std::uint8_t GUARD_BYTE = 0xa5;

struct Batch {
  std::size_t size = 0;
  ed::Seed seeds[SIGN_BATCH_MAX];
  std::vector<std::uint8_t> messages[SIGN_BATCH_MAX];
  std::span<const std::uint8_t> spans[SIGN_BATCH_MAX];
};

struct Output {
  ExpandedKey keys[SIGN_BATCH_MAX + GUARD];
  ed::Signature signatures[SIGN_BATCH_MAX + GUARD];
};
static_assert(std::is_trivially_copyable_v<Output>);

std::string describe(const Batch& batch, std::size_t i) {
  return "entry " + std::to_string(i) + " of a batch of " + std::to_string(batch.size) + " (group " +
         std::to_string(i / 8) + " lane " + std::to_string(i % 8) + ") seed=" + to_hex(batch.seeds[i]) +
         " msg=" + to_hex(batch.spans[i]);
}

bool untouched(const void* begin, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(begin);
  return std::all_of(p, p + bytes, [](std::uint8_t b) { return b == GUARD_BYTE; });
}

// Derives and signs the batch on `kind`; fails at the first difference from
// the references.
void check_backend(Backend kind, const Batch& batch, const std::vector<torvel::reference::SigningReference>& references) {
  const std::string backend(ed::backend_name(kind));
  static Output out;
  std::memset(&out, GUARD_BYTE, sizeof out);
  const ed::backend::Operations& operations = ed::backend::operations(kind);
  if (!operations.derive(std::span(batch.seeds, batch.size), std::span(out.keys, batch.size))) {
    torvel::fuzz::fail(backend + " derive failed: " + ed::backend::sha512_take_error());
  }
  if (!operations.sign(std::span(out.keys, batch.size), std::span(batch.spans, batch.size),
                      std::span(out.signatures, batch.size))) {
    torvel::fuzz::fail(backend + " sign failed: " + ed::backend::sha512_take_error());
  }
  if (!untouched(&out.keys[batch.size], GUARD * sizeof(ExpandedKey)) ||
      !untouched(&out.signatures[batch.size], GUARD * sizeof out.signatures[0])) {
    torvel::fuzz::fail(backend + " wrote past the last entry of a batch of " + std::to_string(batch.size));
  }
  for (std::size_t i = 0; i < batch.size; ++i) {
    const std::string differences =
        torvel::reference::signing_differences(out.keys[i].encoding, out.keys[i].point, out.signatures[i], references[i]);
    if (!differences.empty()) {
      torvel::fuzz::fail(backend + " differs from OpenSSL at " + describe(batch, i) + "\n" + differences);
    }
  }
  for (std::size_t i = 0; i < batch.size; ++i) ed::backend::arith::wipe_secret(out.keys[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  torvel::fuzz::FuzzInput in(data, size);
  static Batch batch;
  batch.size = 1 + in.byte() % SIGN_BATCH_MAX;
  for (std::size_t i = 0; i < batch.size; ++i) {
    for (std::uint8_t& b : batch.seeds[i]) b = in.byte();
    batch.messages[i].resize(in.byte());
    for (std::uint8_t& b : batch.messages[i]) b = in.byte();
    batch.spans[i] = batch.messages[i];
  }

  std::vector<torvel::reference::SigningReference> references;
  for (std::size_t i = 0; i < batch.size; ++i) {
    auto reference = torvel::reference::signing_reference(batch.seeds[i], batch.spans[i]);
    if (!reference) torvel::fuzz::fail("OpenSSL failed to sign, or its key did not decode, at " + describe(batch, i));
    references.push_back(*reference);
  }
  for (const Backend kind : {Backend::portable, Backend::avx512_ifma, Backend::avx2}) {
    if (ed::supported(kind)) check_backend(kind, batch, references);
  }
  OPENSSL_cleanse(batch.seeds, sizeof batch.seeds);
  return 0;
}
