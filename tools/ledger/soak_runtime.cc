// Concurrency soak of the ledger runtime (see soak_core.h for the workload
// and the checks).
//
// Usage: soak_runtime [THREADS [TRANSFERS_PER_THREAD [SEED]]]
// Defaults: four executing threads per processor, 100000 transfers each,
// seed 1. Prints the set-up and execution times, the outcome counts and every
// violated check; exits 0 when all hold, 1 otherwise, 2 on bad arguments.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "soak_core.h"

namespace {

// Accepts a whole argument or nothing. errno is cleared first because strtoull sets it on overflow
// but does not reset it. end == text means no digits were found, as with an empty argument, and a
// character left at end refuses "12x". strtoull would negate a number after a minus sign, so a
// leading one is refused.
bool parse(const char* text, std::uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace torvel::soak;
  SoakConfig config;
  // hardware_concurrency may return 0 when the count is unknown, hence the minimum of one. Eight
  // processors give 32 threads and, by default, 3200000 transfers.
  config.threads = 4 * std::max(1u, std::thread::hardware_concurrency());
  config.transfers_per_thread = 100000;
  // Starts with the defaults, so arguments left out keep them. The check of argc below keeps the
  // index i - 1 within these three values.
  std::uint64_t values[3] = {config.threads, config.transfers_per_thread, config.seed};
  if (argc > 4) {
    std::fprintf(stderr, "usage: %s [THREADS [TRANSFERS_PER_THREAD [SEED]]]\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    // Zero is refused for the first two arguments but is a valid seed. The limit on THREADS also
    // makes sure that a given value fits the cast to unsigned below.
    if (!parse(argv[i], values[i - 1]) || (i < 3 && values[i - 1] == 0) || (i == 1 && values[0] > 4096)) {
      std::fprintf(stderr, "bad argument '%s': THREADS 1..4096, TRANSFERS_PER_THREAD >= 1, SEED any\n",
                   argv[i]);
      return 2;
    }
  }
  config.threads = static_cast<unsigned>(values[0]);
  config.transfers_per_thread = values[1];
  config.seed = values[2];

  try {
    const auto setup_start = std::chrono::steady_clock::now();
    const Workload workload = make_workload(config);
    std::printf("soak: %u threads x %zu transfers = %zu, seed %llu, %zu accounts; signed in %.1f s\n",
                config.threads, config.transfers_per_thread, workload.transactions.size(),
                static_cast<unsigned long long>(config.seed), workload.accounts.size(),
                seconds_since(setup_start));
    // Shows the set-up line before the long run even when the output goes to a pipe or file and is
    // buffered.
    std::fflush(stdout);

    // Each run needs a new runtime, because audit compares its processed count with the successes
    // of this workload. Seeding comes before execute, and tally and audit follow once execute has
    // joined its threads.
    const torvel::ledger::Runtime runtime;
    seed_runtime(runtime, workload);
    const Execution execution = execute(runtime, workload);
    const Tally counts = tally(workload, execution.outcomes);
    std::printf("executed in %.2f s (%.0f transfers/s); reader passes: %llu\n", execution.seconds,
                static_cast<double>(workload.transactions.size()) / execution.seconds,
                static_cast<unsigned long long>(execution.reader_passes));
    std::printf("outcomes: %llu successes (%llu to oneself), %llu invalid signature, %llu insufficient funds, "
                "%llu balance overflow; %llu batched, %llu one at a time\n",
                static_cast<unsigned long long>(counts.successes),
                static_cast<unsigned long long>(counts.self_transfers_succeeded),
                static_cast<unsigned long long>(counts.invalid_signature),
                static_cast<unsigned long long>(counts.insufficient_funds),
                static_cast<unsigned long long>(counts.balance_overflow),
                static_cast<unsigned long long>(counts.batched),
                static_cast<unsigned long long>(counts.single));

    const Audit result = audit(runtime, workload, execution.outcomes);
    std::printf("ledger: %zu accounts, total balance %s, processed count %llu\n", result.accounts,
                to_decimal(result.total).c_str(), static_cast<unsigned long long>(runtime.processed_count()));
    for (const std::string& line : execution.reader_violations) {
      std::printf("VIOLATION (reader): %s\n", line.c_str());
    }
    for (const std::string& line : result.violations) std::printf("VIOLATION: %s\n", line.c_str());
    // The reader's findings count as much as the final audit's, since a fault seen during the run
    // may leave no trace in the end state.
    const bool clean = execution.reader_violations.empty() && result.violations.empty();
    std::printf("%s\n", clean ? "all checks hold" : "CHECKS FAILED");
    return clean ? 0 : 1;
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "soak_runtime: %s\n", fault.what());
    return 1;
  }
}
