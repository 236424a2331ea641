// Accounts for the resident memory of one stress run. Runs the program's
// phases in this process, in the program's order and with its allocator
// settings (runtime, generation, outcome slots, the timed span; no report),
// and prints after each the resident set (VmRSS, of it RssFile: mapped
// files, i.e. code and libraries), its peak so far (VmHWM), and the heap's
// bytes in use and held free (mallinfo2, every arena, mmapped blocks
// included). Then it prints the sizes that explain the growth: the
// transaction and outcome arrays, and the shard maps as the shards size them for
// the accounts actually stored.
//
// Usage: memory_breakdown (no arguments)
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ledger/runtime/runtime.h"
#include "ledger/runtime/table_allocator.h"
#include "main/stress_run.h"
#include "main/worker_pool.h"

namespace {

using torvel::ledger::AccountShard;

constexpr double MIB = 1024.0 * 1024.0;

// A field of /proc/self/status, in bytes (the file gives kB).
double status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string name;
  double kilobytes = 0;
  while (status >> name) {
    if (name == field + ":") {
      status >> kilobytes;
      return kilobytes * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

void print_phase(const char* phase) {
  const struct mallinfo2 heap = mallinfo2();
  std::printf("%-28s %9.1f %9.1f %9.1f %12.1f %12.1f\n", phase, status_bytes("VmRSS") / MIB,
              status_bytes("RssFile") / MIB, status_bytes("VmHWM") / MIB,
              static_cast<double>(heap.uordblks + heap.hblkhd) / MIB, static_cast<double>(heap.fordblks) / MIB);
}

// The capacity a shard map reaches when `count` accounts are inserted one by
// one, as the run does (growth depends on the count alone).
std::size_t capacity_after_inserting(std::size_t count) {
  AccountShard shard;
  torvel::ledger::Address key{};
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t byte = 0; byte < 8; ++byte) key[byte] = static_cast<std::uint8_t>(i >> (8 * byte));
    shard.set(key, torvel::ledger::Account{});
  }
  return shard.capacity();
}

}  // namespace

int main() {
  using namespace torvel;
  torvel::main::keep_freed_memory_for_reuse();
  std::printf("%-28s %9s %9s %9s %12s %12s\n", "phase (MiB)", "VmRSS", "RssFile", "VmHWM", "heap in use",
              "heap free");
  print_phase("start");

  const auto runtime = std::make_shared<ledger::Runtime>();
  print_phase("runtime created");

  std::vector<ledger::Transaction> transactions = torvel::main::generate_transactions(torvel::main::TRANSACTION_COUNT);
  print_phase("transactions generated");

  std::vector<ledger::TransactionOutcome> outcomes(transactions.size());
  print_phase("outcome slots allocated");

  const torvel::main::ExecutionFigures figures = torvel::main::execute_and_count(*runtime, transactions, outcomes);
  print_phase("after the timed span");

  std::array<std::size_t, ledger::SHARD_COUNT> per_shard{};
  runtime->for_each_account([&](std::size_t shard, const ledger::Address&, const ledger::Account&) {
    ++per_shard[shard];
  });
  std::size_t accounts = 0, maps_bytes = 0, maps_footprint = 0, slots = 0;
  for (std::size_t count : per_shard) {
    const std::size_t capacity = capacity_after_inserting(count);
    accounts += count;
    slots += capacity;
    const std::size_t block = ledger::AccountMap::table_bytes(capacity);
    maps_bytes += block;
    maps_footprint += ledger::AccountMap::table_footprint(capacity);
  }
  const auto [fewest, most] = std::minmax_element(per_shard.begin(), per_shard.end());

  std::printf("\nrun: %llu successes, %llu failures, %.3f s; %zu pool workers\n",
              static_cast<unsigned long long>(figures.success_count),
              static_cast<unsigned long long>(figures.failure_count), figures.elapsed_seconds,
              torvel::main::WorkerPool::instance().worker_count());
  std::printf("transactions: %zu x %zu B = %.1f MiB\n", transactions.size(), sizeof(ledger::Transaction),
              static_cast<double>(transactions.size() * sizeof(ledger::Transaction)) / MIB);
  std::printf("outcome slots: %zu x %zu B = %.1f MiB\n", outcomes.size(), sizeof(ledger::TransactionOutcome),
              static_cast<double>(outcomes.size() * sizeof(ledger::TransactionOutcome)) / MIB);
  std::printf("accounts: %zu in %zu shard maps (%zu to %zu each); %zu slots of %zu B (Account %zu B) "
              "with metadata = %.1f MiB, %.1f MiB as mapped (large tables take whole huge pages)\n",
              accounts, per_shard.size(), *fewest, *most, slots, sizeof(ledger::AccountMap::Slot),
              sizeof(ledger::Account), static_cast<double>(maps_bytes) / MIB,
              static_cast<double>(maps_footprint) / MIB);
  return 0;
}
