// The ledger runtime: every account in memory, spread over SHARD_COUNT
// AccountShards, and the execution of signed transfers against them.
//
// Thread-safety: after construction every public operation may run
// concurrently from any number of threads. The operations are const because
// the workers reach the runtime through a shared read-only reference: every
// change they make goes through a lock, to a shard or to the processed count,
// each held through a shared handle of the runtime's.
//
// Invariants:
//  - A transfer is atomic: it holds the exclusive locks of the one or two
//    shards it touches (taken in shard-index order, so transfers cannot
//    deadlock) while it reads, checks and writes both accounts.
//  - A failed transfer changes nothing; a successful one stores both accounts
//    (creating any that did not exist) and adds exactly one to the count.
//  - Money is conserved: a transfer never creates or destroys units.
//  - Accounts are only inserted or replaced, never removed.
//  - Each key is stored in exactly one shard, the one shard_index names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/ed25519/batch.h"
#include "ledger/runtime/account.h"
#include "ledger/runtime/account_shard.h"
#include "ledger/runtime/execution_trace.h"
#include "ledger/runtime/outcome.h"
#include "ledger/transaction/transaction.h"
#include "support/shared_mutex.h"

namespace torvel::ledger {

inline constexpr std::size_t SHARD_COUNT = 16;
inline constexpr std::uint64_t INITIAL_BALANCE = 1'000'000'000;

class Runtime {
 public:
  // SHARD_COUNT empty shards, each with its own random hash key, and a
  // processed count of 0.
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The shard for a key: (first key byte) mod SHARD_COUNT. No hashing, so a
  // key falls into the same shard in every run.
  static std::size_t shard_index(const Address& key) { return key[0] % SHARD_COUNT; }
  AccountShard& shard_for(const Address& key) const { return *shards_[shard_index(key)]; }

  // An owned copy of the account under `key`, or nullopt. Shared lock.
  std::optional<Account> get_account(const Address& key) const;
  // Stores `account` under `key`, replacing any previous one. Exclusive lock.
  void set_account(const Address& key, Account account) const;

  // Executes one transfer: verifies the signature over signing_message (no
  // lock held), then, holding the exclusive locks of the shards involved,
  // reads the sender (default: INITIAL_BALANCE, owner = sender key), checks
  // the funds, reads the recipient (default: balance 0, zero owner), checks
  // the credit does not overflow, and writes both. A transfer to oneself
  // succeeds when the funds check passes and leaves the balance unchanged.
  // Failures: INVALID_SIGNATURE, INSUFFICIENT_FUNDS, BALANCE_OVERFLOW, each
  // with no effect. On success adds one to the processed count.
  TransactionOutcome process_transaction(const Transaction& transaction) const;

  // Executes a contiguous run of transfers, writing outcomes[i] for
  // transactions[i]: the signatures are checked with `verify` in chunks
  // of the engine's batch width, then the transfers are applied in
  // index order. When the next transfer's shards are locked by another
  // thread (most often while one of their maps grows), the following chunk
  // is verified instead of waiting, up to VERIFY_AHEAD_LIMIT transfers
  // ahead; only the timing of verification changes, never the order of
  // application. Outcomes and accounts end up exactly as if
  // process_transaction had been called on each transaction in turn (given
  // that `verify` agrees with PublicKey::verify); the processed count is
  // raised once per VERIFY_CHUNK applied transfers by their number of
  // successes, so it is exact whenever no batch is running. The sizes must
  // match. A `tracer` is told the timing of the call, of every chunk and of
  // every applied transfer.
  void process_batch(std::span<const Transaction> transactions, std::span<TransactionOutcome> outcomes,
                     ed25519::BatchVerifier verify = ed25519::verify_batch,
                     ExecutionTracer* tracer = nullptr) const;

  // Signatures verified per call of the batch verifier: the engine's batch
  // width, whole groups of every vector backend.
  static constexpr std::size_t VERIFY_CHUNK = ed25519::BATCH_WIDTH;
  // How far verification may run ahead of application in process_batch.
  static constexpr std::size_t VERIFY_AHEAD_LIMIT = 8 * VERIFY_CHUNK;

  // The number of successful transfers so far. Shared lock on the count.
  std::uint64_t processed_count() const;

  // Read-only audit of the stored accounts, for tools and tests (no transfer
  // path uses it): calls visit(shard index, key, a copy of the account) once for every
  // account, shard by shard in index order, holding each shard's shared lock
  // while its accounts are visited. Each shard is seen as of one instant, but
  // not all shards at the same instant: while transfers run, one between two
  // shards may land between their visits. `visit` must not call back into
  // the runtime (the shard's lock is held).
  void for_each_account(
      const std::function<void(std::size_t shard, const Address& key, const Account& account)>& visit) const;

 private:
  // On a cache line of its own: every worker writes it once per chunk.
  struct alignas(CACHE_LINE_BYTES) ProcessedCount {
    SharedMutex mutex;
    std::uint64_t value GUARDED_BY(mutex) = 0;
  };

  // The result of applying a verified transfer: its failure text, or none
  // for success.
  using TransferFailure = std::optional<std::string_view>;

  // A transfer's two keys hashed, each by the shard that holds it, outside
  // any lock.
  struct KeyHashes {
    std::uint64_t sender;
    std::uint64_t recipient;
  };
  KeyHashes key_hashes(const Transaction& transaction) const;

  // Locks the shards involved (waiting for them), applies a transfer whose
  // signature has been verified and releases them. Before locking, lets each
  // shard prepare its map's next table (AccountShard::prepare_growth), so a
  // growth step the transfer causes holds the locks only to move entries.
  // The caller counts successes. With a `trace`, fills in its shards, its
  // prepared and locked times, the tables prepared and the growth of the
  // shards' maps.
  TransferFailure apply_verified_transfer(const Transaction& transaction, KeyHashes hashes,
                                          TransferTrace* trace = nullptr) const;
  // As apply_verified_transfer when the shards' locks can all be taken
  // without waiting; otherwise changes nothing and returns nullopt.
  std::optional<TransferFailure> try_apply_verified_transfer(const Transaction& transaction, KeyHashes hashes,
                                                             TransferTrace* trace) const;
  // Shared body of both: WaitForLocks selects lock() or try_lock().
  template <bool WaitForLocks>
  std::optional<TransferFailure> lock_and_apply(const Transaction& transaction, KeyHashes hashes,
                                                TransferTrace* trace) const;

  // Adds `successes` to the processed count under its exclusive lock.
  void count_processed(std::uint64_t successes) const;

  // Reads, checks and writes both accounts of a verified transfer; the
  // caller holds the exclusive locks of both accounts' shards (one lock when
  // they are the same shard).
  static TransferFailure apply_transfer_locked(AccountShard& sender_shard, AccountShard& recipient_shard,
                                               const Transaction& transaction, KeyHashes hashes)
      REQUIRES(sender_shard.mutex(), recipient_shard.mutex());
  // apply_transfer_locked, with the locked time and the maps' growth written
  // to `trace` when there is one.
  static TransferFailure apply_and_trace(AccountShard& sender_shard, AccountShard& recipient_shard,
                                         const Transaction& transaction, KeyHashes hashes, TransferTrace* trace)
      REQUIRES(sender_shard.mutex(), recipient_shard.mutex());

  std::array<std::shared_ptr<AccountShard>, SHARD_COUNT> shards_;
  std::shared_ptr<ProcessedCount> processed_count_;
};

}  // namespace torvel::ledger
