// Fuzz target for the ledger runtime: the input is a program of account
// writes, single transfers and batches among a few accounts (five signing
// keys and two plain addresses, spread so that transfers cross shards and
// stay within one), run by a fresh Runtime and, step by step, by a plain
// sequential model of the transfer rules. After every step the outcomes,
// every account and the processed count must match the model's.
//
// Amounts are picked relative to the accounts involved so that transfers
// land at and just above the sender's funds and at and just above the
// recipient's headroom below the largest balance (stored near the maximum by
// set_account). Signatures are the sender's own or made invalid after
// signing; each one is signed once and cached, since signing costs far more
// than the rest of a step.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "crypto/ed25519/batch.h"
#include "fuzz_support.h"
#include "input_format.h"
#include "ledger/runtime/runtime.h"
#include "reference/hex.h"

namespace {

namespace ed = torvel::ed25519;
namespace fz = torvel::fuzz;
using namespace torvel::ledger;
using torvel::reference::to_hex;

constexpr std::uint64_t MAX_BALANCE = std::numeric_limits<std::uint64_t>::max();

// The accounts: RUNTIME_KEYS signing keys, the first four on distinct shards
// and the fifth on the first one's shard, then one plain address on the
// first key's shard and one on a shard no key uses.
struct Accounts {
  std::vector<SigningKey> keys;
  std::array<Address, fz::RUNTIME_ADDRESSES> addresses;
};

SigningKey key_from_fill(std::uint8_t fill) {
  std::array<std::uint8_t, 32> secret;
  secret.fill(fill);
  auto derived = SigningKey::from_secret(secret);
  if (auto* error = std::get_if<ed::SignError>(&derived)) fz::fail("key derivation: " + error->description);
  return std::move(std::get<SigningKey>(derived));
}

const Accounts& accounts() {
  static const Accounts made = [] {
    Accounts out;
    std::array<bool, SHARD_COUNT> used{};
    for (unsigned fill = 1; out.keys.size() < fz::RUNTIME_KEYS; ++fill) {
      SigningKey key = key_from_fill(static_cast<std::uint8_t>(fill));
      const std::size_t shard = Runtime::shard_index(key.public_key().encoding());
      const bool distinct = out.keys.size() < fz::RUNTIME_KEYS - 1 && !used[shard];
      const bool shares_first = out.keys.size() == fz::RUNTIME_KEYS - 1 &&
                                shard == Runtime::shard_index(out.keys[0].public_key().encoding());
      if (!distinct && !shares_first) continue;
      used[shard] = true;
      out.addresses[out.keys.size()] = key.public_key().encoding();
      out.keys.push_back(std::move(key));
    }
    Address same_shard{};
    same_shard[0] = out.addresses[0][0];
    same_shard[31] = 1;
    Address free_shard{};
    free_shard[0] = static_cast<std::uint8_t>(std::find(used.begin(), used.end(), false) - used.begin());
    free_shard[31] = 2;
    out.addresses[fz::RUNTIME_KEYS] = same_shard;
    out.addresses[fz::RUNTIME_KEYS + 1] = free_shard;
    return out;
  }();
  return made;
}

// Signatures by key index over a signing message, made once.
const Signature& cached_signature(std::size_t signer, const SigningMessage& message) {
  static std::map<std::pair<std::size_t, SigningMessage>, Signature> cache;
  constexpr std::size_t CACHE_LIMIT = 1 << 16;
  const auto key = std::make_pair(signer, message);
  if (const auto found = cache.find(key); found != cache.end()) return found->second;
  if (cache.size() >= CACHE_LIMIT) cache.clear();
  auto signed_message = accounts().keys[signer].sign(message);
  if (auto* error = std::get_if<ed::SignError>(&signed_message)) fz::fail("signing: " + error->description);
  return cache.emplace(key, std::get<Signature>(signed_message)).first->second;
}

// S + L (S < L, so the sum fits in 32 bytes).
Signature with_s_plus_order(Signature signature) {
  static constexpr std::array<std::uint8_t, 32> ORDER = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + ORDER[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return signature;
}

// The transfer rules, one transfer at a time, on plain maps.
class Model {
 public:
  const std::optional<Account>& account(std::size_t index) const { return accounts_[index]; }
  std::uint64_t processed() const { return processed_; }

  void set(std::size_t index, Account account) { accounts_[index] = std::move(account); }

  // The funds a sender has: its balance, or INITIAL_BALANCE before it exists.
  std::uint64_t funds(std::size_t sender) const {
    return accounts_[sender] ? accounts_[sender]->balance : INITIAL_BALANCE;
  }
  std::uint64_t balance(std::size_t index) const { return accounts_[index] ? accounts_[index]->balance : 0; }

  // Applies a transfer; returns the failure text, empty for a success. A
  // failure changes nothing; a transfer to oneself only creates the sender.
  std::string_view apply(std::size_t sender, std::size_t recipient, std::uint64_t amount, bool valid_signature) {
    if (!valid_signature) return INVALID_SIGNATURE;
    if (amount > funds(sender)) return INSUFFICIENT_FUNDS;
    if (sender != recipient && balance(recipient) > MAX_BALANCE - amount) return BALANCE_OVERFLOW;
    if (!accounts_[sender]) {
      accounts_[sender] =
          Account{.data = {}, .balance = INITIAL_BALANCE, .owner = accounts().addresses[sender], .flag = false};
    }
    if (sender != recipient) {
      accounts_[sender]->balance -= amount;
      if (!accounts_[recipient]) accounts_[recipient] = Account{};
      accounts_[recipient]->balance += amount;
    }
    ++processed_;
    return {};
  }

 private:
  std::array<std::optional<Account>, fz::RUNTIME_ADDRESSES> accounts_;
  std::uint64_t processed_ = 0;
};

struct PlannedTransfer {
  Transaction transaction;
  std::string_view expected;  // failure text, empty for a success
};

std::string describe(const Transaction& t) {
  return "sender=" + to_hex(t.sender.encoding()) + " recipient=" + to_hex(t.recipient) +
         " amount=" + std::to_string(t.amount) + " sig=" + to_hex(t.signature);
}

class Program {
 public:
  explicit Program(fz::FuzzInput& in) : in_(in) {}

  void run() {
    for (std::size_t step = 0; !in_.empty(); ++step) {
      step_ = step;
      switch (fz::pick<fz::RuntimeOp>(in_.byte())) {
        case fz::RuntimeOp::set_account: set_account(); break;
        case fz::RuntimeOp::transfer: transfer(); break;
        case fz::RuntimeOp::batch: batch(); break;
        case fz::RuntimeOp::count: break;
      }
      check_state();
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { fz::fail("step " + std::to_string(step_) + ": " + what); }

  void set_account() {
    const std::size_t index = in_.byte() % fz::RUNTIME_ADDRESSES;
    const auto kind = fz::pick<fz::BalanceKind>(in_.byte());
    const std::uint64_t value = in_.u64();
    const std::uint8_t shape = in_.byte();
    std::uint64_t balance = value;
    if (kind == fz::BalanceKind::near_max) balance = MAX_BALANCE - (value & 0xffff);
    if (kind == fz::BalanceKind::near_initial) balance = INITIAL_BALANCE - (value & 0xffff);
    Account account{.data = std::vector<std::uint8_t>(shape & 3, shape), .balance = balance,
                    .owner = accounts().addresses[(shape >> 2) % fz::RUNTIME_ADDRESSES], .flag = (shape & 0x80) != 0};
    runtime_.set_account(accounts().addresses[index], account);
    model_.set(index, std::move(account));
  }

  // Reads a transfer body, builds its transaction and applies it to the model.
  PlannedTransfer plan_transfer() {
    const std::size_t sender = in_.byte() % fz::RUNTIME_KEYS;
    const std::size_t recipient = in_.byte() % fz::RUNTIME_ADDRESSES;
    const auto amount_kind = fz::pick<fz::AmountKind>(in_.byte());
    const std::uint64_t offset = in_.u16();
    const std::uint8_t signature_byte = in_.byte();
    const auto signature_kind = fz::pick<fz::SignatureKind>(signature_byte);

    const std::uint64_t funds = model_.funds(sender);
    const std::uint64_t headroom = MAX_BALANCE - model_.balance(recipient);
    const auto less = [&](std::uint64_t value) { return value > offset ? value - offset : 0; };
    const auto above = [&](std::uint64_t value) { return value < MAX_BALANCE - offset ? value + 1 + offset : MAX_BALANCE; };
    std::uint64_t amount = offset;
    switch (amount_kind) {
      case fz::AmountKind::offset: break;
      case fz::AmountKind::sender_funds_less: amount = less(funds); break;
      case fz::AmountKind::above_sender_funds: amount = above(funds); break;
      case fz::AmountKind::recipient_headroom_less: amount = less(headroom); break;
      case fz::AmountKind::above_recipient_headroom: amount = above(headroom); break;
      case fz::AmountKind::count: break;
    }

    const SigningKey& key = accounts().keys[sender];
    const Address& to = accounts().addresses[recipient];
    const SigningMessage message = signing_message(key.public_key(), to, amount);
    Signature signature = cached_signature(sender, message);
    switch (signature_kind) {
      case fz::SignatureKind::valid: break;
      case fz::SignatureKind::bit_flipped: {
        const unsigned bit = signature_byte / static_cast<unsigned>(fz::SignatureKind::count);
        signature[(bit * 13) % 64] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        break;
      }
      case fz::SignatureKind::other_amount:
        signature = cached_signature(sender, signing_message(key.public_key(), to, amount ^ 1));
        break;
      case fz::SignatureKind::other_signer:
        signature = cached_signature((sender + 1) % fz::RUNTIME_KEYS, message);
        break;
      case fz::SignatureKind::s_plus_l: signature = with_s_plus_order(signature); break;
      case fz::SignatureKind::count: break;
    }
    const bool valid = signature_kind == fz::SignatureKind::valid;
    return {Transaction{key.public_key(), to, amount, signature}, model_.apply(sender, recipient, amount, valid)};
  }

  void check_outcome(const TransactionOutcome& outcome, const PlannedTransfer& planned, const std::string& where) const {
    if (outcome.is_success() != planned.expected.empty() || outcome.failure_text() != planned.expected) {
      fail(where + " gave \"" + std::string(outcome.failure_text()) + "\", model \"" +
           std::string(planned.expected) + "\" for " + describe(planned.transaction));
    }
  }

  void transfer() {
    const PlannedTransfer planned = plan_transfer();
    check_outcome(runtime_.process_transaction(planned.transaction), planned, "process_transaction");
  }

  void batch() {
    const std::size_t count = 1 + in_.byte() % fz::BATCH_MAX;
    const auto verifier_kind = fz::pick<fz::BatchVerifierKind>(in_.byte());
    std::vector<PlannedTransfer> planned;
    std::vector<Transaction> transactions;
    for (std::size_t i = 0; i < count; ++i) {
      planned.push_back(plan_transfer());
      transactions.push_back(planned.back().transaction);
    }
    std::vector<TransactionOutcome> outcomes(count);
    if (verifier_kind == fz::BatchVerifierKind::portable) {
      runtime_.process_batch(transactions, outcomes, ed::verify_batch_portable);
    } else {
      runtime_.process_batch(transactions, outcomes);
    }
    for (std::size_t i = 0; i < count; ++i) {
      check_outcome(outcomes[i], planned[i], "process_batch[" + std::to_string(i) + " of " + std::to_string(count) + "]");
    }
  }

  void check_state() const {
    for (std::size_t i = 0; i < fz::RUNTIME_ADDRESSES; ++i) {
      const std::optional<Account> stored = runtime_.get_account(accounts().addresses[i]);
      if (stored != model_.account(i)) {
        const auto text = [](const std::optional<Account>& a) {
          return a ? "balance " + std::to_string(a->balance) + " owner " + to_hex(a->owner) +
                         " data " + to_hex(a->data) + " flag " + std::to_string(a->flag)
                   : std::string("none");
        };
        fail("account " + std::to_string(i) + ": runtime " + text(stored) + ", model " + text(model_.account(i)));
      }
    }
    if (runtime_.processed_count() != model_.processed()) {
      fail("processed_count " + std::to_string(runtime_.processed_count()) + ", model " +
           std::to_string(model_.processed()));
    }
  }

  fz::FuzzInput& in_;
  Runtime runtime_;
  Model model_;
  std::size_t step_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fz::FuzzInput in(data, size);
  Program(in).run();
  return 0;
}
