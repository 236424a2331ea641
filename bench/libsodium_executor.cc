// The baseline for the stress test: the same workload, shards and worker pool,
// with every signature checked one at a time by libsodium's
// crypto_sign_verify_detached instead of our engine. Prints its throughput
// in the stress test's format ("   Average TPS: N") so the two can be compared.
#include <sodium.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "main/report.h"
#include "main/stress_run.h"

namespace {

void libsodium_verify(std::span<const torvel::ed25519::VerifyRequest> requests, std::span<bool> results) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    results[i] = crypto_sign_verify_detached(request.signature, request.message.data(), request.message.size(),
                                             request.key_encoding) == 0;
  }
}

}  // namespace

int main() {
  using namespace torvel::stress;
  if (sodium_init() < 0) {
    std::fprintf(stderr, "libsodium could not be initialised\n");
    return 1;
  }
  std::printf("libsodium executor: generating %llu transactions...\n",
              static_cast<unsigned long long>(TRANSACTION_COUNT));
  std::fflush(stdout);
  const auto transactions = generate_transactions(TRANSACTION_COUNT);
  torvel::ledger::Runtime runtime;

  // The same timed span as the stress test's.
  std::vector<torvel::ledger::TransactionOutcome> outcomes(transactions.size());
  const ExecutionFigures figures = execute_and_count(runtime, transactions, outcomes, libsodium_verify);

  std::printf("   Total Processed: %llu\n", static_cast<unsigned long long>(figures.success_count));
  std::printf("   Duration: %ss\n", format_fixed(figures.elapsed_seconds, 3).c_str());
  std::printf("   Average TPS: %s\n",
              format_fixed(throughput(TRANSACTION_COUNT, figures.elapsed_seconds), 0).c_str());
  return figures.failure_count == 0 ? 0 : 1;
}
