// A ledger account, as handed in and out of the runtime (Account), and as a
// shard's map stores it (StoredAccount).
//
// Every account carries `data`, `owner` and `flag` although no transfer
// decision reads them: they are part of the account record the ledger
// keeps, set when the runtime creates an account (empty data, the sender's
// key or zero as owner, flag false), carried unchanged by every transfer and
// handed back whole by get_account.
//
// Thread-safety: plain values; the shards' locks guard the stored ones.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ledger/transaction/transaction.h"

namespace torvel::ledger {

struct Account {
  std::vector<std::uint8_t> data;  // carried unchanged by transfers
  std::uint64_t balance = 0;
  Address owner{};                 // the sender's key for accounts created as senders
  bool flag = false;               // carried unchanged; no decision depends on it

  friend bool operator==(const Account&, const Account&) = default;
};

// An account as a shard's map holds it: 24 bytes, where an Account takes 72
// (with its 32-byte key and 8-byte hash a map slot fits one 64-byte cache
// line instead of two, so the shard tables fault in, rehash and cache half
// as much memory). Every
// account the runtime creates has empty data and an owner that is either
// its own key (created as a sender) or zero (created as a recipient); a tag
// records which. Only an account stored through set_account with other data
// or another owner keeps them in a heap block of its own.
//
// Invariant: `extra` is set exactly when owner_ == Owner::other.
class StoredAccount {
 public:
  // The stored form of `account` kept under `key`.
  StoredAccount(const Address& key, Account account);
  // A new account under `key` with empty data and flag false: owned by the
  // key itself (a sender) or by nobody (32 zero bytes, a recipient).
  static StoredAccount created_as_sender(std::uint64_t balance);
  static StoredAccount created_as_recipient();

  // The whole account back, for the key it is stored under.
  Account to_account(const Address& key) const;

  std::uint64_t balance = 0;

 private:
  enum class Owner : std::uint8_t { zero, key, other };
  struct Extra {
    std::vector<std::uint8_t> data;
    Address owner;
  };

  StoredAccount(std::uint64_t initial_balance, Owner owner) : balance(initial_balance), owner_(owner) {}

  Owner owner_ = Owner::zero;
  bool flag_ = false;
  std::unique_ptr<Extra> extra_;
};

}  // namespace torvel::ledger
