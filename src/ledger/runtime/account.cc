#include "ledger/runtime/account.h"

#include <utility>

namespace torvel::ledger {

StoredAccount::StoredAccount(const Address& key, Account account) : balance(account.balance), flag_(account.flag) {
  if (account.data.empty() && (account.owner == key || account.owner == Address{})) {
    owner_ = account.owner == key ? Owner::key : Owner::zero;
  } else {
    owner_ = Owner::other;
    extra_ = std::make_unique<Extra>(Extra{std::move(account.data), account.owner});
  }
}

StoredAccount StoredAccount::created_as_sender(std::uint64_t balance) { return {balance, Owner::key}; }

StoredAccount StoredAccount::created_as_recipient() { return {0, Owner::zero}; }

Account StoredAccount::to_account(const Address& key) const {
  Account account{.data = {}, .balance = balance, .owner = {}, .flag = flag_};
  switch (owner_) {
    case Owner::zero:
      break;
    case Owner::key:
      account.owner = key;
      break;
    case Owner::other:
      account.data = extra_->data;
      account.owner = extra_->owner;
      break;
  }
  return account;
}

}  // namespace torvel::ledger
