// Differential signing: random seeds and messages, each derived and signed
// by the batch entry of every backend this CPU supports (portable, AVX-512
// IFMA, AVX2), the single-key SigningKey path and OpenSSL's EVP Ed25519 (raw
// private key). For every pair the public key encoding, the point (fully
// reduced coordinates, against the engine's decoding of OpenSSL's key) and
// the 64-byte signature must be the same on every path.
//
// Usage: differential_sign COUNT [SEED]
// Message lengths are uniform in 0..300 bytes. The batch entries are called
// with 1, 2, ..., 70, 1, 2, ... pairs per call, so every lane position of
// the 8- and 4-lane groups, full and short final groups and calls of up to
// eighteen groups all occur; the 8 entries past each call are checked untouched. The
// pairs are split into two slices checked by two threads, each slice drawn
// from its own generator seeded from SEED (default 1), so a run depends only
// on COUNT and SEED. Prints the pairs checked per path and exits 1 at the
// first mismatch (printing the seed and message in hex), 0 otherwise.
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "crypto/ed25519/backend/arith/expanded_key.h"
#include "crypto/ed25519/backend/common/sha512.h"
#include "crypto/ed25519/ed25519.h"
#include "reference/hex.h"
#include "reference/signing_reference.h"

namespace {

namespace ed = torvel::ed25519;
using ed::backend::arith::ExpandedKey;
using ed::Backend;
using torvel::reference::SigningReference;
using torvel::reference::to_hex;

constexpr std::size_t MAX_CALL = 70;     // pairs per batch call cycle through 1..MAX_CALL
constexpr std::size_t MAX_MESSAGE = 300;  // message lengths uniform in 0..MAX_MESSAGE
constexpr std::size_t LANES = 8;          // the widest backend's group width (IFMA)
constexpr std::size_t GUARD = 8;          // entries past each call that must stay untouched
constexpr std::size_t SLICES = 2;         // one thread each
constexpr std::uint8_t GUARD_BYTE = 0xa5;
constexpr std::uint64_t DEFAULT_SEED = 1;

// One batch call's inputs.
struct Call {
  std::size_t size = 0;
  ed::Seed seeds[MAX_CALL];
  std::vector<std::uint8_t> messages[MAX_CALL];
  std::span<const std::uint8_t> spans[MAX_CALL];
  std::uint64_t first_pair = 0;  // the run-wide index of entry 0
};

// One batch entry's outputs, with GUARD entries past any call.
struct BatchOutput {
  ExpandedKey keys[MAX_CALL + GUARD];
  ed::Signature signatures[MAX_CALL + GUARD];
};
static_assert(std::is_trivially_copyable_v<BatchOutput>);

struct Tally {
  std::uint64_t openssl = 0, single = 0;
  std::array<std::uint64_t, std::size(ed::BUILT_BACKENDS)> batch{};  // per Backend
  std::uint64_t calls = 0, short_final_group_calls = 0, multi_group_calls = 0;
  std::array<std::uint64_t, MAX_CALL + 1> call_sizes{};
  std::array<std::uint64_t, LANES> lane_positions{};

  void add(const Tally& other) {
    openssl += other.openssl;
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i] += other.batch[i];
    single += other.single;
    calls += other.calls;
    short_final_group_calls += other.short_final_group_calls;
    multi_group_calls += other.multi_group_calls;
    for (std::size_t i = 0; i < call_sizes.size(); ++i) call_sizes[i] += other.call_sizes[i];
    for (std::size_t i = 0; i < LANES; ++i) lane_positions[i] += other.lane_positions[i];
  }
};

// Fills `call` with `size` fresh pairs.
void generate(std::mt19937_64& random, std::size_t size, Call& call) {
  call.size = size;
  for (std::size_t i = 0; i < size; ++i) {
    for (std::size_t j = 0; j < 32; j += 8) {
      const std::uint64_t word = random();
      std::memcpy(call.seeds[i].data() + j, &word, 8);
    }
    std::vector<std::uint8_t>& message = call.messages[i];
    message.resize(random() % (MAX_MESSAGE + 1));
    for (std::size_t j = 0; j < message.size(); j += 8) {
      const std::uint64_t word = random();
      std::memcpy(message.data() + j, &word, std::min<std::size_t>(8, message.size() - j));
    }
    call.spans[i] = message;
  }
}

std::string describe_pair(const Call& call, std::size_t i, const char* path) {
  return "MISMATCH pair " + std::to_string(call.first_pair + i) + " (entry " + std::to_string(i) +
         " of a call of " + std::to_string(call.size) + ": group " + std::to_string(i / LANES) + " lane " +
         std::to_string(i % LANES) + ") on " + path + "\n  seed    " + to_hex(call.seeds[i]) + "\n  message " +
         to_hex(call.spans[i]) + " (" + std::to_string(call.spans[i].size()) + " bytes)\n";
}

bool untouched(const void* begin, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(begin);
  return std::all_of(p, p + bytes, [](std::uint8_t b) { return b == GUARD_BYTE; });
}

// Derives and signs the call on backend `kind` and compares every entry with
// the references; appends a report to `failures` for each difference.
// Returns the number of entries checked equal.
std::size_t check_batch(ed::Backend kind, const Call& call, const std::vector<SigningReference>& references,
                        BatchOutput& out, std::string& failures) {
  const std::string path = std::string(ed::backend_name(kind)) + " batch";
  std::memset(&out, GUARD_BYTE, sizeof out);
  std::size_t equal = 0;
  const ed::backend::Operations& operations = ed::backend::operations(kind);
  if (!operations.derive(std::span(call.seeds, call.size), std::span(out.keys, call.size))) {
    failures += path + ": derive_keys failed: " + ed::backend::sha512_take_error() + "\n";
  } else if (!operations.sign(std::span(out.keys, call.size), std::span(call.spans, call.size),
                             std::span(out.signatures, call.size))) {
    failures += path + ": sign failed: " + ed::backend::sha512_take_error() + "\n";
  } else {
    if (!untouched(&out.keys[call.size], GUARD * sizeof(ExpandedKey)) ||
        !untouched(&out.signatures[call.size], GUARD * sizeof out.signatures[0])) {
      failures += path + ": a call of " + std::to_string(call.size) + " wrote past its last entry\n";
    }
    for (std::size_t i = 0; i < call.size; ++i) {
      const std::string differences =
          torvel::reference::signing_differences(out.keys[i].encoding, out.keys[i].point, out.signatures[i], references[i]);
      if (differences.empty()) {
        ++equal;
      } else {
        failures += describe_pair(call, i, path.c_str()) + differences;
      }
    }
  }
  for (std::size_t i = 0; i < call.size; ++i) ed::backend::arith::wipe_secret(out.keys[i]);
  return equal;
}

// Checks one call on every path; returns false (with the reports in
// `failures`) at any difference.
bool check_call(const Call& call, BatchOutput& out, Tally& tally, std::string& failures) {
  std::vector<SigningReference> references;
  references.reserve(call.size);
  for (std::size_t i = 0; i < call.size; ++i) {
    std::optional<SigningReference> reference = torvel::reference::signing_reference(call.seeds[i], call.spans[i]);
    if (!reference) {
      failures += describe_pair(call, i, "OpenSSL") + "    OpenSSL failed to sign, or its key did not decode\n";
      return false;
    }
    references.push_back(*reference);
  }
  tally.openssl += call.size;

  for (const ed::Backend kind : ed::BUILT_BACKENDS) {
    if (ed::supported(kind)) {
      tally.batch[static_cast<std::size_t>(kind)] += check_batch(kind, call, references, out, failures);
    }
  }

  for (std::size_t i = 0; i < call.size; ++i) {
    auto derived = ed::SigningKey::from_secret(call.seeds[i]);
    if (const auto* error = std::get_if<ed::SignError>(&derived)) {
      failures += describe_pair(call, i, "SigningKey") + "    from_secret failed: " + error->description + "\n";
      continue;
    }
    const ed::SigningKey& key = std::get<ed::SigningKey>(derived);
    auto signed_message = key.sign(call.spans[i]);
    if (const auto* error = std::get_if<ed::SignError>(&signed_message)) {
      failures += describe_pair(call, i, "SigningKey") + "    sign failed: " + error->description + "\n";
      continue;
    }
    const std::string differences = torvel::reference::signing_differences(
        key.public_key().encoding(), key.public_key().point(), std::get<ed::Signature>(signed_message), references[i]);
    if (differences.empty()) {
      ++tally.single;
    } else {
      failures += describe_pair(call, i, "SigningKey") + differences;
    }
  }

  ++tally.calls;
  ++tally.call_sizes[call.size];
  if (call.size % LANES != 0) ++tally.short_final_group_calls;
  if (call.size > LANES) ++tally.multi_group_calls;
  for (std::size_t i = 0; i < call.size; ++i) ++tally.lane_positions[i % LANES];
  return failures.empty();
}

bool parse_u64(const char* text, std::uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return *text >= '0' && *text <= '9' && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t count = 0;
  std::uint64_t seed = DEFAULT_SEED;
  if (argc < 2 || argc > 3 || !parse_u64(argv[1], count) || count == 0 || (argc == 3 && !parse_u64(argv[2], seed))) {
    std::fprintf(stderr, "usage: %s COUNT [SEED]  (COUNT > 0; SEED defaults to %llu)\n", argv[0],
                 static_cast<unsigned long long>(DEFAULT_SEED));
    return 2;
  }
  std::printf("differential_sign: %llu pairs, seed %llu, %zu threads on disjoint slices\n",
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(seed), SLICES);
  std::printf("paths compared:");
  for (const ed::Backend kind : ed::BUILT_BACKENDS) {
    if (ed::supported(kind)) std::printf(" %s batch,", std::string(ed::backend_name(kind)).c_str());
  }
  std::printf(" SigningKey, OpenSSL EVP\n");
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> agreed{true};
  std::atomic<std::uint64_t> done{0};
  std::mutex report_mutex;
  Tally total;
  std::vector<std::thread> workers;
  for (std::size_t slice = 0; slice < SLICES; ++slice) {
    const std::uint64_t first = count / SLICES * slice + std::min<std::uint64_t>(slice, count % SLICES);
    const std::uint64_t pairs = count / SLICES + (slice < count % SLICES ? 1 : 0);
    workers.emplace_back([&, slice, first, pairs] {
      std::mt19937_64 random(seed * 1000003 + slice);
      const auto call = std::make_unique<Call>();
      const auto out = std::make_unique<BatchOutput>();
      Tally tally;
      std::string failures;
      std::uint64_t checked = 0;
      for (std::size_t k = 0; checked < pairs && agreed; ++k) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(1 + k % MAX_CALL, pairs - checked));
        generate(random, size, *call);
        call->first_pair = first + checked;
        const bool ok = check_call(*call, *out, tally, failures);
        OPENSSL_cleanse(call->seeds, sizeof call->seeds);
        if (!ok) {
          agreed = false;
          std::lock_guard lock(report_mutex);
          std::fputs(failures.c_str(), stdout);
          break;
        }
        checked += size;
        // A progress line at every tenth of the run.
        const std::uint64_t before = done.fetch_add(size);
        if ((before + size) * 10 / count != before * 10 / count) {
          std::lock_guard lock(report_mutex);
          std::printf("progress: %llu of %llu pairs\n", static_cast<unsigned long long>(before + size),
                      static_cast<unsigned long long>(count));
          std::fflush(stdout);
        }
      }
      std::lock_guard lock(report_mutex);
      total.add(tally);
    });
  }
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  std::printf("pairs checked against OpenSSL EVP, per path:\n");
  for (const ed::Backend kind : ed::BUILT_BACKENDS) {
    const std::string path = std::string(ed::backend_name(kind)) + " batch";
    if (ed::supported(kind)) {
      std::printf("  %-18s %12llu pairs in %llu calls\n", path.c_str(), u(total.batch[static_cast<std::size_t>(kind)]),
                  u(total.calls));
    } else {
      std::printf("  %-18s not run (not supported by this CPU)\n", path.c_str());
    }
  }
  std::printf("  SigningKey         %12llu pairs\n", u(total.single));
  std::printf("  OpenSSL EVP        %12llu pairs signed\n", u(total.openssl));
  const auto sizes_seen = std::count_if(total.call_sizes.begin() + 1, total.call_sizes.end(),
                                        [](std::uint64_t n) { return n > 0; });
  const auto [fewest, most] = std::minmax_element(total.lane_positions.begin(), total.lane_positions.end());
  std::printf("batch calls: %llu (%lld of the %zu sizes 1..%zu), %llu with a short final group, %llu of more than one group\n",
              u(total.calls), static_cast<long long>(sizes_seen), MAX_CALL, MAX_CALL, u(total.short_final_group_calls),
              u(total.multi_group_calls));
  std::printf("lane positions 0..7: %llu to %llu pairs each\n", u(*fewest), u(*most));
  std::printf("total %llu pairs, %s; %.1f s\n", u(total.openssl), agreed ? "no mismatch" : "MISMATCH FOUND", seconds);
  return agreed ? 0 : 1;
}
