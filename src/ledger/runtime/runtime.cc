#include "ledger/runtime/runtime.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

namespace torvel::ledger {

Runtime::Runtime() : processed_count_(std::make_shared<ProcessedCount>()) {
  for (auto& shard : shards_) shard = std::make_shared<AccountShard>();
}

std::optional<Account> Runtime::get_account(const Address& key) const {
  return shard_for(key).get(key);
}

void Runtime::set_account(const Address& key, Account account) const {
  shard_for(key).set(key, std::move(account));
}

std::uint64_t Runtime::processed_count() const {
  SharedLock lock(processed_count_->mutex);
  return processed_count_->value;
}

void Runtime::for_each_account(
    const std::function<void(std::size_t shard, const Address& key, const Account& account)>& visit) const {
  for (std::size_t index = 0; index < SHARD_COUNT; ++index) {
    shards_[index]->for_each([&](const Address& key, const Account& account) { visit(index, key, account); });
  }
}

TransactionOutcome Runtime::process_transaction(const Transaction& transaction) const {
  const SigningMessage message =
      signing_message(transaction.sender, transaction.recipient, transaction.amount);
  if (!transaction.sender.verify(message, transaction.signature)) {
    return TransactionOutcome::failure(INVALID_SIGNATURE);
  }
  if (const auto failure = apply_verified_transfer(transaction, key_hashes(transaction))) {
    return TransactionOutcome::failure(*failure);
  }
  count_processed(1);
  return TransactionOutcome::success();
}

void Runtime::process_batch(std::span<const Transaction> transactions,
                            std::span<TransactionOutcome> outcomes,
                            ed25519::BatchVerifier verify, ExecutionTracer* tracer) const {
  const TraceClock::time_point batch_start = tracer ? TraceClock::now() : TraceClock::time_point{};
  // Verdicts live in a ring indexed by transaction index; chunks start at
  // multiples of VERIFY_CHUNK, so each one fills a contiguous stretch of it.
  static_assert(VERIFY_AHEAD_LIMIT % VERIFY_CHUNK == 0);
  bool verdicts[VERIFY_AHEAD_LIMIT];
  KeyHashes hashes[VERIFY_AHEAD_LIMIT];
  std::array<SigningMessage, VERIFY_CHUNK> messages;
  std::array<ed25519::VerifyRequest, VERIFY_CHUNK> requests;
  const std::size_t total = transactions.size();
  std::size_t verified = 0;  // transactions [0, verified) have verdicts
  const auto verify_next_chunk = [&] {
    const std::size_t count = std::min(VERIFY_CHUNK, total - verified);
    ChunkTrace chunk_trace;
    if (tracer) chunk_trace.start = TraceClock::now();
    for (std::size_t i = 0; i < count; ++i) {
      const Transaction& transaction = transactions[verified + i];
      messages[i] = signing_message(transaction.sender, transaction.recipient, transaction.amount);
      requests[i] = ed25519::verify_request(transaction.sender, messages[i], transaction.signature);
      // The map lines these transfers will touch load while the chunk
      // verifies, so applying it rarely waits on memory.
      const KeyHashes key_hash = key_hashes(transaction);
      hashes[(verified + i) % VERIFY_AHEAD_LIMIT] = key_hash;
      shard_for(transaction.sender.encoding()).prefetch_slot(key_hash.sender);
      shard_for(transaction.recipient).prefetch_slot(key_hash.recipient);
    }
    if (tracer) chunk_trace.verify_start = TraceClock::now();
    verify(std::span(requests).first(count), std::span(verdicts + verified % VERIFY_AHEAD_LIMIT, count));
    if (tracer) {
      chunk_trace.end = TraceClock::now();
      chunk_trace.transactions = transactions.subspan(verified, count);
      tracer->chunk_verified(chunk_trace);
    }
    verified += count;
  };
  // The transfer being applied, when tracing; begun at its first attempt.
  TransferTrace transfer_trace;
  bool transfer_begun = false;

  std::uint64_t successes = 0;
  for (std::size_t next = 0; next < total;) {
    if (next == verified) {
      verify_next_chunk();
      continue;
    }
    // The shards of an upcoming transfer were last written by another worker
    // as often as not: start fetching them two transfers ahead, of the
    // distances one, two and four the one with the highest TPS.
    if (next + 2 < verified) {
      shard_for(transactions[next + 2].sender.encoding()).prefetch_for_update();
      shard_for(transactions[next + 2].recipient).prefetch_for_update();
    }
    const Transaction& transaction = transactions[next];
    TransferFailure failure = INVALID_SIGNATURE;
    if (verdicts[next % VERIFY_AHEAD_LIMIT]) {
      const KeyHashes& key_hash = hashes[next % VERIFY_AHEAD_LIMIT];
      TransferTrace* const trace = tracer ? &transfer_trace : nullptr;
      if (trace && !transfer_begun) {
        transfer_trace = TransferTrace{};
        transfer_trace.transaction = &transaction;
        transfer_trace.begin = TraceClock::now();
        transfer_begun = true;
      }
      std::optional<TransferFailure> applied = try_apply_verified_transfer(transaction, key_hash, trace);
      if (!applied) {
        // Another thread holds a shard this transfer needs: verifying ahead
        // is work this range needs anyway, where waiting is lost time.
        if (verified < total && verified + VERIFY_CHUNK <= next + VERIFY_AHEAD_LIMIT) {
          if (trace) ++trace->failed_tries;
          verify_next_chunk();
          continue;
        }
        applied = apply_verified_transfer(transaction, key_hash, trace);
      }
      if (trace) {
        trace->released = TraceClock::now();
        tracer->transfer_applied(*trace);
        transfer_begun = false;
      }
      failure = *applied;
    }
    if (failure) {
      outcomes[next] = TransactionOutcome::failure(*failure);
    } else {
      outcomes[next] = TransactionOutcome::success();
      ++successes;
    }
    ++next;
    // One update per chunk keeps the workers from contending for the
    // count's lock on every transfer.
    if ((next % VERIFY_CHUNK == 0 || next == total) && successes != 0) {
      count_processed(successes);
      successes = 0;
    }
  }
  if (tracer) tracer->batch_processed(transactions, batch_start, TraceClock::now());
}

Runtime::KeyHashes Runtime::key_hashes(const Transaction& transaction) const {
  const Address& sender_key = transaction.sender.encoding();
  return {shard_for(sender_key).hash(sender_key), shard_for(transaction.recipient).hash(transaction.recipient)};
}

Runtime::TransferFailure Runtime::apply_verified_transfer(const Transaction& transaction, KeyHashes hashes,
                                                         TransferTrace* trace) const {
  return *lock_and_apply<true>(transaction, hashes, trace);
}

std::optional<Runtime::TransferFailure> Runtime::try_apply_verified_transfer(const Transaction& transaction,
                                                                             KeyHashes hashes,
                                                                             TransferTrace* trace) const {
  return lock_and_apply<false>(transaction, hashes, trace);
}

template <bool WaitForLocks>
std::optional<Runtime::TransferFailure> Runtime::lock_and_apply(const Transaction& transaction, KeyHashes hashes,
                                                                TransferTrace* trace) const {
  const Address& sender_key = transaction.sender.encoding();
  const std::size_t sender_index = shard_index(sender_key);
  const std::size_t recipient_index = shard_index(transaction.recipient);
  AccountShard& sender_shard = *shards_[sender_index];
  AccountShard& recipient_shard = *shards_[recipient_index];
  // Before any lock: a map near its growth step gets the step's table now,
  // so that the step itself holds the lock only to move the entries.
  const std::size_t sender_table = sender_shard.prepare_growth();
  const std::size_t recipient_table = recipient_index != sender_index ? recipient_shard.prepare_growth() : 0;
  if (trace) {
    trace->prepared_table = std::max({trace->prepared_table, sender_table, recipient_table});
    trace->sender_shard = sender_index;
    trace->recipient_shard = recipient_index;
    trace->prepared = TraceClock::now();
  }

  if (sender_index == recipient_index) {
    std::unique_lock lock(sender_shard.mutex(), std::defer_lock);
    if constexpr (WaitForLocks) {
      lock.lock();
    } else if (!lock.try_lock()) {
      return std::nullopt;
    }
    // One shard under two names: the analysis cannot see they are the same.
    sender_shard.mutex().assert_held();
    recipient_shard.mutex().assert_held();
    return apply_and_trace(sender_shard, recipient_shard, transaction, hashes, trace);
  }
  // Shard-index order: two transfers can never wait on each other in a
  // cycle. A waiting transfer holds neither lock while it spins (lock_pair).
  AccountShard& first = sender_index < recipient_index ? sender_shard : recipient_shard;
  AccountShard& second = sender_index < recipient_index ? recipient_shard : sender_shard;
  std::unique_lock first_lock(first.mutex(), std::defer_lock);
  std::unique_lock second_lock(second.mutex(), std::defer_lock);
  if constexpr (WaitForLocks) {
    lock_pair(first_lock, second_lock);
  } else if (std::try_lock(first_lock, second_lock) != -1) {
    return std::nullopt;  // whichever lock was taken has been released
  }
  // The guards above hold both; the analysis cannot follow locks chosen by
  // index at run time.
  sender_shard.mutex().assert_held();
  recipient_shard.mutex().assert_held();
  return apply_and_trace(sender_shard, recipient_shard, transaction, hashes, trace);
}

void Runtime::count_processed(std::uint64_t successes) const {
  ExclusiveLock lock(processed_count_->mutex);
  processed_count_->value += successes;
}

Runtime::TransferFailure Runtime::apply_and_trace(AccountShard& sender_shard, AccountShard& recipient_shard,
                                                 const Transaction& transaction, KeyHashes hashes,
                                                 TransferTrace* trace) {
  if (!trace) return apply_transfer_locked(sender_shard, recipient_shard, transaction, hashes);
  trace->locked = TraceClock::now();
  const std::size_t sender_capacity = sender_shard.capacity_while_locked();
  const std::size_t recipient_capacity = recipient_shard.capacity_while_locked();
  const TransferFailure failure = apply_transfer_locked(sender_shard, recipient_shard, transaction, hashes);
  if (sender_shard.capacity_while_locked() != sender_capacity) {
    trace->sender_grew_to = sender_shard.capacity_while_locked();
  }
  if (&recipient_shard != &sender_shard && recipient_shard.capacity_while_locked() != recipient_capacity) {
    trace->recipient_grew_to = recipient_shard.capacity_while_locked();
  }
  return failure;
}

Runtime::TransferFailure Runtime::apply_transfer_locked(AccountShard& sender_shard, AccountShard& recipient_shard,
                                                       const Transaction& transaction, KeyHashes hashes) {
  const Address& sender_key = transaction.sender.encoding();
  const std::uint64_t amount = transaction.amount;

  StoredAccount* const sender = sender_shard.find(sender_key, hashes.sender);
  const std::uint64_t sender_balance = sender ? sender->balance : INITIAL_BALANCE;
  if (amount > sender_balance) return INSUFFICIENT_FUNDS;

  // Debiting and then crediting the same account would leave it unchanged;
  // writing the two copies separately would create money instead.
  if (sender_key == transaction.recipient) {
    if (!sender) sender_shard.emplace(sender_key, hashes.sender, StoredAccount::created_as_sender(INITIAL_BALANCE));
    return std::nullopt;
  }

  const StoredAccount* const recipient = recipient_shard.find(transaction.recipient, hashes.recipient);
  const std::uint64_t recipient_balance = recipient ? recipient->balance : 0;
  if (recipient_balance > std::numeric_limits<std::uint64_t>::max() - amount) return BALANCE_OVERFLOW;

  // Both checks passed: write. Under the exclusive locks, updating the stored
  // accounts in place is the same as replacing them with updated copies.
  if (sender) {
    sender->balance -= amount;
  } else {
    sender_shard.emplace(sender_key, hashes.sender, StoredAccount::created_as_sender(INITIAL_BALANCE - amount));
  }
  // Looked up afresh: the sender's insertion may have rehashed this map.
  recipient_shard.emplace(transaction.recipient, hashes.recipient, StoredAccount::created_as_recipient()).balance +=
      amount;
  return std::nullopt;
}

}  // namespace torvel::ledger
