/*
 * The write path hashes the key, builds the stored form and prepares growth before locking, so the
 * exclusive lock covers little beyond the map insertion.
 */
#include "ledger/runtime/account_shard.h"

namespace torvel::ledger {

std::optional<Account> AccountShard::get(const Address& key) const {
  const std::uint64_t key_hash = hash(key);
  SharedLock lock(mutex_);
  const StoredAccount* const found = accounts_.find(key, key_hash);
  if (found == nullptr) return std::nullopt;
  // Converted while the lock is still held: a writer could otherwise replace or move the entry
  // behind the pointer.
  return found->to_account(key);
}

void AccountShard::set(const Address& key, Account account) {
  StoredAccount stored(key, std::move(account));
  const std::uint64_t key_hash = hash(key);
  // Done before locking, so readers can continue during any allocation.
  prepare_growth();
  ExclusiveLock lock(mutex_);
  accounts_.insert_or_assign(key, key_hash, std::move(stored));
}

std::size_t AccountShard::capacity() const {
  SharedLock lock(mutex_);
  return accounts_.capacity();
}

std::size_t AccountShard::unprepared_growths() const {
  SharedLock lock(mutex_);
  return accounts_.unprepared_growths();
}

void AccountShard::for_each(const std::function<void(const Address& key, const Account& account)>& visit) const {
  SharedLock lock(mutex_);
  accounts_.for_each([&](const Address& key, const StoredAccount& stored) { visit(key, stored.to_account(key)); });
}

}  // namespace torvel::ledger
