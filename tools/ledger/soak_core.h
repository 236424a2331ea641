// Concurrency soak of the ledger runtime: many threads execute conflicting,
// pre-signed transfers among a few accounts in every shard, through both
// Runtime::process_transaction and Runtime::process_batch, while a reader
// thread audits the shards; afterwards the ledger is checked against the
// outcomes the threads were given.
//
// The accounts (51): in each of the 16 shards a
// seeded signing key, a fresh signing key (no account until a transfer
// creates it) and a fresh receive-only address; plus two receive-only
// addresses and one signing key seeded within 2^16 of the largest balance, so
// credits to them overflow. The transfers mix small and large amounts,
// transfers to oneself and transfers altered after signing.
//
// Used by tools/ledger/soak_runtime.cc and by the test suite.
//
// Thread-safety: each function is called from one thread; execute() starts
// and joins its own threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ledger/runtime/runtime.h"
#include "ledger/transaction/transaction.h"

namespace torvel::soak {

struct SoakConfig {
  unsigned threads = 8;                 // executing threads (one more reads)
  std::size_t transfers_per_thread = 1000;
  std::uint64_t seed = 1;               // the whole workload follows from it
};

enum class Role {
  seeded_key,  // signs transfers; seeded with SEEDED_BALANCE
  fresh_key,   // signs transfers; no account until a transfer creates it
  sink,        // receives only; no account until credited
  huge_sink,   // receives only; seeded with HUGE_BALANCE
  huge_key,    // signs transfers; seeded with HUGE_BALANCE
};

inline constexpr std::uint64_t SEEDED_BALANCE = 100'000;
inline constexpr std::uint64_t HUGE_BALANCE = ~std::uint64_t{0} - (std::uint64_t{1} << 16);

struct SoakAccount {
  ledger::Address key;
  Role role;
  std::optional<ledger::Account> seed;  // what set_account stores before the run
};

// Where one transfer came from: indices into Workload::accounts, and whether
// it was altered after signing (so its signature must fail).
struct TransferPlan {
  std::uint32_t sender;
  std::uint32_t recipient;
  bool tampered;
};

// A run of consecutive transfers of one thread, executed either with one
// process_batch call or with one process_transaction call each.
struct Segment {
  std::size_t begin;
  std::size_t end;
  bool batched;
};

struct Workload {
  std::vector<SoakAccount> accounts;
  std::vector<ledger::Transaction> transactions;
  std::vector<TransferPlan> plans;               // one per transaction
  std::vector<std::vector<Segment>> segments;    // per thread, covering its slice
};

// Builds the workload for `config`: keys, accounts and every transfer, signed
// on all processors. Deterministic in config.seed.
Workload make_workload(const SoakConfig& config);

// Stores the seeded accounts.
void seed_runtime(const ledger::Runtime& runtime, const Workload& workload);

struct Execution {
  std::vector<ledger::TransactionOutcome> outcomes;  // one per transaction
  double seconds = 0;                                // from the start signal to the last join
  std::uint64_t reader_passes = 0;                   // audits the reader thread completed
  std::vector<std::string> reader_violations;        // what the reader saw break
};

// Runs every thread's segments at once (all released together), plus one
// reader thread that, until the executing threads finish, reads accounts,
// enumerates the shards (each key once, in its own shard, and one of the
// workload's) and checks that the processed count never decreases.
Execution execute(const ledger::Runtime& runtime, const Workload& workload);

// Counts of the outcomes, for the report and for checking coverage.
struct Tally {
  std::uint64_t successes = 0;
  std::uint64_t invalid_signature = 0;
  std::uint64_t insufficient_funds = 0;
  std::uint64_t balance_overflow = 0;
  std::uint64_t self_transfers_succeeded = 0;
  std::uint64_t batched = 0;  // transfers executed through process_batch
  std::uint64_t single = 0;   // through process_transaction
};

Tally tally(const Workload& workload, std::span<const ledger::TransactionOutcome> outcomes);

// Checks the runtime after execute() against the workload and its outcomes:
//  - every outcome is success or one of the three failure texts; a transfer
//    fails with INVALID_SIGNATURE exactly when it was altered, with
//    INSUFFICIENT_FUNDS only for a non-zero amount, with BALANCE_OVERFLOW
//    only when paying another account seeded with HUGE_BALANCE;
//  - processed_count equals the number of successes;
//  - every stored account is one of the workload's, stored once in its own
//    shard; it exists exactly when it was seeded or named by a success;
//  - fields: a seeded account keeps its data, owner and flag; a created one
//    has empty data, flag false and owner either its key (created as sender)
//    or zero (created as recipient), as its successes allow;
//  - balances: each equals its start (seed, INITIAL_BALANCE when created as
//    sender, else 0) plus the credits minus the debits of its successes,
//    and stays within its start minus every debit attempted and its start
//    plus every credit attempted, whatever the outcomes; the 128-bit
//    total equals the seeded money plus INITIAL_BALANCE for every account
//    created as a sender.
struct Audit {
  std::vector<std::string> violations;  // one line each; empty when all hold
  std::size_t accounts = 0;             // stored accounts enumerated
  unsigned __int128 total = 0;          // sum of their balances
};

Audit audit(const ledger::Runtime& runtime, const Workload& workload,
            std::span<const ledger::TransactionOutcome> outcomes);

// Decimal digits of a 128-bit unsigned value.
std::string to_decimal(unsigned __int128 value);

}  // namespace torvel::soak
