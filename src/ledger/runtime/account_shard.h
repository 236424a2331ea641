// One shard of the ledger: a reader-writer lock and the hash map it guards,
// from 32-byte account key to account, with the operations on them.
//
// Thread-safety: get, set and for_each take the lock themselves and may run
// concurrently from any number of threads. find and emplace are for a caller
// that holds the lock exclusively (a transfer spanning one or two shards
// takes their locks itself, in shard-index order, through mutex()); Clang's
// -Wthread-safety checks that they are only called so. prepare_growth and
// the prefetches take no lock and must be called without this one.
//
// Invariants: the shard hashes all 32 bytes of a key with a SipHash key of
// its own, drawn at random when the shard is made; its map starts empty with
// nothing reserved and grows by AccountMap::GROWTH_FACTOR, into a table
// prepared outside the lock whenever a caller prepared one in time;
// entries are inserted or replaced, never removed.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "ledger/runtime/account.h"
#include "ledger/runtime/account_key_hash.h"
#include "ledger/runtime/account_map.h"
#include "support/shared_mutex.h"

namespace torvel::ledger {

// The cache line size of the x86-64 processors the program runs on.
inline constexpr std::size_t CACHE_LINE_BYTES = 64;

// Aligned so that no two shards (nor a shard and other data) share a cache
// line: every transfer through a shard writes its lock and its map's header,
// and a worker using one shard would otherwise take lines away from a worker
// using its neighbour.
class alignas(CACHE_LINE_BYTES) AccountShard {
 public:
  // An empty shard whose map has a hash key of its own, drawn at random.
  AccountShard() = default;
  AccountShard(const AccountShard&) = delete;
  AccountShard& operator=(const AccountShard&) = delete;

  // An owned copy of the account under `key`, or nullopt. Shared lock.
  std::optional<Account> get(const Address& key) const;
  // Stores `account` under `key`, replacing any previous account whole.
  // Exclusive lock.
  void set(const Address& key, Account account);
  // Calls visit(key, a copy of the account) for every stored account,
  // holding the shared lock throughout; `visit` must not call back into the
  // shard.
  void for_each(const std::function<void(const Address& key, const Account& account)>& visit) const;

  // This shard's keyed hash of `key`, which find and emplace take along
  // with it. Needs no lock (the hash key never changes).
  std::uint64_t hash(const Address& key) const { return hasher_(key); }

  // Starts moving the lines of the lock and the map's header to this core's
  // cache, ready to be written, ahead of a transfer through the shard. Only a
  // hint to the processor: it reads nothing and needs no lock.
  void prefetch_for_update() const {
    for (std::size_t offset = 0; offset < sizeof(AccountShard); offset += CACHE_LINE_BYTES) {
      __builtin_prefetch(reinterpret_cast<const char*>(this) + offset, /*rw=*/1);
    }
  }

  // Starts loading the map lines that a lookup of `hash` will read first.
  // Only a hint, taken without the lock: the map's prefetch reads nothing
  // but its own atomic hint about where the table is.
  void prefetch_slot(std::uint64_t hash) const NO_THREAD_SAFETY_ANALYSIS { accounts_.prefetch(hash); }

  // Before an insertion: once the map is near its next growth step,
  // builds that step's table without the lock, so that the step itself,
  // under the lock, only moves the entries (AccountMap::prepare_growth).
  // Cheap when there is nothing to do. Returns the capacity of the table
  // this call prepared, or 0.
  std::size_t prepare_growth() EXCLUDES(mutex_) NO_THREAD_SAFETY_ANALYSIS { return accounts_.prepare_growth(); }

  // The shard's lock, for a caller that locks several shards in order.
  SharedMutex& mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }

  // The stored account under `key` (whose hash(key) is `key_hash`), or
  // null. Valid until the map next grows.
  StoredAccount* find(const Address& key, std::uint64_t key_hash) REQUIRES(mutex()) {
    return accounts_.find(key, key_hash);
  }
  // Stores `account` under `key` unless an account is there already; returns
  // the stored account either way. May grow the map, which moves every entry.
  StoredAccount& emplace(const Address& key, std::uint64_t key_hash, StoredAccount account) REQUIRES(mutex()) {
    return *accounts_.try_emplace(key, key_hash, std::move(account)).first;
  }

  // The number of slots in the map's table, for tools and tests. Shared lock.
  std::size_t capacity() const;
  // The same, for a caller that holds the lock.
  std::size_t capacity_while_locked() const REQUIRES(mutex()) { return accounts_.capacity(); }
  // How many of the map's growth steps allocated their table under the
  // lock, for tools and tests (AccountMap::unprepared_growths). Shared lock.
  std::size_t unprepared_growths() const;

 private:
  const AccountKeyHash hasher_;
  mutable SharedMutex mutex_;
  AccountMap accounts_ GUARDED_BY(mutex_);
};

}  // namespace torvel::ledger
