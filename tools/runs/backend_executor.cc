// The stress test's workload on a named backend: the same generation, shards
// and worker pool as the stress program, with key derivation, signing and
// verification all on BACKEND, or, for "libsodium", generation on the
// selected backend and every signature checked one at a time by libsodium's
// crypto_sign_verify_detached (the baseline of scripts/compare). Prints the
// generation time, the timed span ("Duration", as the stress report has it),
// the whole run (generation through counting) and the span's Average TPS in
// the stress report's wording.
//
// Usage: backend_executor BACKEND   run the workload; exits 1 if any transfer failed
// BACKEND: libsodium or a backend this CPU supports (as tools/engine/engine_backends
// --list names them); any other argument, or none, prints the usage on
// standard error and exits 2.
#include <sodium.h>

#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"
#include "main/clock.h"
#include "main/report.h"
#include "main/stress_run.h"

namespace {

namespace ed = torvel::ed25519;

constexpr std::string_view LIBSODIUM = "libsodium";

void libsodium_verify(std::span<const ed::VerifyRequest> requests, std::span<bool> results) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    results[i] = crypto_sign_verify_detached(request.signature, request.message.data(), request.message.size(),
                                             request.key_encoding) == 0;
  }
}

// Verification on BUILT_BACKENDS[I]: a plain function per backend, as the
// runtime's BatchVerifier must be.
template <std::size_t I>
void verify_on(std::span<const ed::VerifyRequest> requests, std::span<bool> results) {
  ed::verify_batch(ed::BUILT_BACKENDS[I], requests, results);
}

template <std::size_t... I>
constexpr std::array<ed::BatchVerifier, sizeof...(I)> verifiers(std::index_sequence<I...>) {
  return {verify_on<I>...};
}

// VERIFIERS[i] verifies on BUILT_BACKENDS[i], which is Backend number i.
constexpr auto VERIFIERS = verifiers(std::make_index_sequence<std::size(ed::BUILT_BACKENDS)>());
static_assert([] {
  for (std::size_t i = 0; i < std::size(ed::BUILT_BACKENDS); ++i) {
    if (static_cast<std::size_t>(ed::BUILT_BACKENDS[i]) != i) return false;
  }
  return true;
}(), "BUILT_BACKENDS lists the backends in the order of Backend");

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s BACKEND\n"
               "  BACKEND: libsodium or a backend this CPU supports (engine_backends --list)\n",
               program);
  return 2;
}

double seconds_since(const torvel::main::Instant& start) {
  return torvel::main::elapsed_between(start, torvel::main::monotonic_now()).to_seconds();
}

// The workload generated on `signing` (empty: the selected backend) and
// executed with `verify`; returns the process status.
int run(std::string_view label, ed::SigningBackend signing, ed::BatchVerifier verify) {
  torvel::main::keep_freed_memory_for_reuse();
  std::printf("backend executor: %s, generating %llu transactions...\n", std::string(label).c_str(),
              static_cast<unsigned long long>(torvel::main::TRANSACTION_COUNT));
  std::fflush(stdout);
  const torvel::main::Instant start = torvel::main::monotonic_now();
  const auto transactions = torvel::main::generate_transactions(torvel::main::TRANSACTION_COUNT, signing);
  const double generation_seconds = seconds_since(start);

  torvel::ledger::Runtime runtime;
  std::vector<torvel::ledger::TransactionOutcome> outcomes(transactions.size());
  const torvel::main::ExecutionFigures figures = torvel::main::execute_and_count(runtime, transactions, outcomes, verify);
  const double whole_seconds = seconds_since(start);

  std::printf("   Total Processed: %llu\n", static_cast<unsigned long long>(figures.success_count));
  std::printf("   Failed: %llu\n", static_cast<unsigned long long>(figures.failure_count));
  std::printf("   Generation: %ss\n", torvel::main::format_fixed(generation_seconds, 3).c_str());
  std::printf("   Duration: %ss\n", torvel::main::format_fixed(figures.elapsed_seconds, 3).c_str());
  std::printf("   Whole run: %ss\n", torvel::main::format_fixed(whole_seconds, 3).c_str());
  std::printf("   Average TPS: %s\n",
              torvel::main::format_fixed(torvel::main::throughput(torvel::main::TRANSACTION_COUNT, figures.elapsed_seconds), 0).c_str());
  return figures.failure_count == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage(argv[0]);
  const std::string_view choice = argv[1];
  if (choice == LIBSODIUM) {
    if (sodium_init() < 0) {
      std::fprintf(stderr, "libsodium could not be initialised\n");
      return 1;
    }
    return run(LIBSODIUM, std::nullopt, libsodium_verify);
  }
  const std::optional<ed::Backend> kind = ed::backend_named(choice);
  if (!kind || !ed::supported(*kind)) {
    std::fprintf(stderr, "%s: %s backend: %s\n", argv[0], kind ? "unsupported" : "unknown", argv[1]);
    return usage(argv[0]);
  }
  return run(choice, *kind, VERIFIERS[static_cast<std::size_t>(*kind)]);
}
