#include "ledger/runtime/runtime.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "ledger/runtime/account_key_hash.h"

namespace torvel::ledger {
namespace {

constexpr std::uint64_t MAX_BALANCE = std::numeric_limits<std::uint64_t>::max();

SigningKey key_from_byte(std::uint8_t byte) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(byte);
  return std::get<SigningKey>(SigningKey::from_secret(seed));
}

Transaction signed_transfer(const SigningKey& key, const Address& recipient, std::uint64_t amount) {
  const SigningMessage message = signing_message(key.public_key(), recipient, amount);
  return Transaction{key.public_key(), recipient, amount, std::get<Signature>(key.sign(message))};
}

Address address_with_first_byte(std::uint8_t first, std::uint8_t tag) {
  Address address{};
  address[0] = first;
  address[31] = tag;
  return address;
}

TEST(Runtime, ShardIndexIsFirstByteModuloShardCount) {
  const std::pair<std::uint8_t, std::size_t> cases[] = {
      {0x00, 0}, {0x0F, 15}, {0x10, 0}, {0x21, 1}, {0xFF, 15}};
  for (const auto& [first, shard] : cases) {
    EXPECT_EQ(Runtime::shard_index(address_with_first_byte(first, 0)), shard) << int{first};
  }
  Runtime runtime;
  EXPECT_EQ(&runtime.shard_for(address_with_first_byte(0x03, 1)),
            &runtime.shard_for(address_with_first_byte(0x13, 2)));
  EXPECT_NE(&runtime.shard_for(address_with_first_byte(0x03, 1)),
            &runtime.shard_for(address_with_first_byte(0x04, 1)));
}

TEST(Runtime, AccountsAreStoredAndReadAsIndependentCopies) {
  Runtime runtime;
  const Address key = address_with_first_byte(0x42, 1);
  const Address same_shard_key = address_with_first_byte(0x42, 2);
  EXPECT_FALSE(runtime.get_account(key).has_value());

  const Account stored{.data = {1, 2, 3}, .balance = 77, .owner = key, .flag = true};
  runtime.set_account(key, stored);
  std::optional<Account> copy = runtime.get_account(key);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(*copy, stored);
  EXPECT_FALSE(runtime.get_account(same_shard_key).has_value());

  copy->data.push_back(4);
  copy->balance = 1;
  EXPECT_EQ(runtime.get_account(key), stored);

  const Account replacement{.data = {}, .balance = 5, .owner = {}, .flag = false};
  runtime.set_account(key, replacement);
  EXPECT_EQ(runtime.get_account(key), replacement);
}

// Accounts the runtime creates are stored as a balance and a tag for the
// owner; any other shape keeps its data and owner aside. Every shape must
// come back whole, and replacing one shape by another must not keep parts
// of the old one.
TEST(Runtime, EveryAccountShapeRoundTrips) {
  const Address key = address_with_first_byte(0x17, 3);
  const Address other = address_with_first_byte(0x99, 4);
  const Account shapes[] = {
      {.data = {}, .balance = 1, .owner = key, .flag = false},
      {.data = {}, .balance = 2, .owner = {}, .flag = false},
      {.data = {}, .balance = 3, .owner = other, .flag = false},
      {.data = {}, .balance = 4, .owner = key, .flag = true},
      {.data = {9}, .balance = 5, .owner = key, .flag = false},
      {.data = {8, 8}, .balance = 6, .owner = {}, .flag = true},
      {.data = {}, .balance = UINT64_MAX, .owner = {}, .flag = true},
  };
  Runtime runtime;
  for (const Account& first : shapes) {
    for (const Account& second : shapes) {
      runtime.set_account(key, first);
      ASSERT_EQ(runtime.get_account(key), first);
      runtime.set_account(key, second);
      ASSERT_EQ(runtime.get_account(key), second);
    }
  }
}

// The audit enumeration visits every stored account exactly once, under the
// shard it belongs to, with the stored contents; a replaced account is seen
// only in its latest form, and an empty runtime visits nothing.
TEST(Runtime, ForEachAccountVisitsEveryAccountOnceInItsShard) {
  Runtime runtime;
  std::size_t visits = 0;
  runtime.for_each_account([&](std::size_t, const Address&, const Account&) { ++visits; });
  EXPECT_EQ(visits, 0u);

  // Shards 0, 1 and 15, two keys sharing shard 3 (different first bytes), and
  // one key stored twice.
  const std::pair<Address, std::uint64_t> stored[] = {
      {address_with_first_byte(0x00, 1), 10}, {address_with_first_byte(0x21, 2), 20},
      {address_with_first_byte(0xFF, 3), 30}, {address_with_first_byte(0x03, 4), 40},
      {address_with_first_byte(0x13, 5), 50}, {address_with_first_byte(0x21, 6), 60}};
  for (const auto& [key, balance] : stored) {
    runtime.set_account(key, Account{.data = {key[31]}, .balance = balance, .owner = key, .flag = true});
  }
  const Address replaced = address_with_first_byte(0x13, 5);
  runtime.set_account(replaced, Account{.data = {}, .balance = 55, .owner = {}, .flag = false});

  std::map<Address, std::pair<std::size_t, Account>> seen;
  std::size_t previous_shard = 0;
  runtime.for_each_account([&](std::size_t shard, const Address& key, const Account& account) {
    EXPECT_GE(shard, previous_shard) << "shards out of index order";
    previous_shard = shard;
    EXPECT_TRUE(seen.emplace(key, std::pair(shard, account)).second) << "key visited twice";
  });
  ASSERT_EQ(seen.size(), std::size(stored));
  for (const auto& [key, balance] : stored) {
    ASSERT_TRUE(seen.contains(key));
    const auto& [shard, account] = seen.at(key);
    EXPECT_EQ(shard, Runtime::shard_index(key));
    EXPECT_EQ(account, runtime.get_account(key));
    EXPECT_EQ(account.balance, key == replaced ? 55u : balance);
  }
}

// An outcome owns its failure text: copies hold texts of their own that
// outlive the original, moves carry the text along, and a success stays a
// success (with an empty text) through all of them. A failure with an empty
// text is still a failure.
TEST(TransactionOutcome, OwnsItsTextThroughCopiesAndMoves) {
  const std::optional<std::string_view> cases[] = {std::nullopt, INVALID_SIGNATURE, INSUFFICIENT_FUNDS,
                                                   BALANCE_OVERFLOW, ""};
  for (const auto& text : cases) {
    const auto make = [&] { return text ? TransactionOutcome::failure(*text) : TransactionOutcome::success(); };
    const auto expect_same = [&](const TransactionOutcome& outcome, const char* how) {
      EXPECT_EQ(outcome.is_success(), !text.has_value()) << how;
      EXPECT_EQ(outcome.failure_text(), text.value_or("")) << how;
    };
    auto original = std::make_unique<TransactionOutcome>(make());
    expect_same(*original, "made");
    const TransactionOutcome copy(*original);
    TransactionOutcome assigned = TransactionOutcome::failure("to be replaced");
    assigned = *original;
    if (text) {
      EXPECT_NE(copy.failure_text().data(), original->failure_text().data());
      EXPECT_NE(assigned.failure_text().data(), original->failure_text().data());
    }
    TransactionOutcome moved(std::move(*original));
    original.reset();  // the copies' texts must not live in it
    expect_same(copy, "copied");
    expect_same(assigned, "copy-assigned");
    expect_same(moved, "moved");
    TransactionOutcome move_assigned;
    move_assigned = std::move(moved);
    expect_same(move_assigned, "move-assigned");
    const TransactionOutcome& alias = move_assigned;
    move_assigned = alias;
    expect_same(move_assigned, "assigned to itself");
  }
}

enum class Recipient { other_shard, same_shard, sender_itself };

struct TransferCase {
  const char* name;
  std::optional<Account> sender_before;     // owner is set to the sender's key
  std::optional<Account> recipient_before;
  Recipient recipient;
  std::uint64_t amount;
  bool tampered;
  std::string_view failure;                  // empty: success expected
  std::optional<std::uint64_t> sender_after;     // nullopt: no account
  std::optional<std::uint64_t> recipient_after;  // ignored for a transfer to oneself
};

Account with_balance(std::uint64_t balance) {
  return Account{.data = {7, 7}, .balance = balance, .owner = {}, .flag = true};
}

class TransferTest : public testing::TestWithParam<TransferCase> {};

TEST_P(TransferTest, ChangesExactlyWhatTheCaseSays) {
  const TransferCase& c = GetParam();
  const SigningKey key = key_from_byte(0x5A);
  const Address& sender_key = key.public_key().encoding();
  const Address recipient_key =
      c.recipient == Recipient::sender_itself ? sender_key
      : c.recipient == Recipient::same_shard
          ? address_with_first_byte(static_cast<std::uint8_t>(sender_key[0] ^ 0x30), 9)
          : address_with_first_byte(static_cast<std::uint8_t>(sender_key[0] ^ 0x01), 9);
  ASSERT_EQ(Runtime::shard_index(recipient_key) == Runtime::shard_index(sender_key),
            c.recipient != Recipient::other_shard);

  Runtime runtime;
  std::optional<Account> sender_before = c.sender_before;
  if (sender_before) {
    sender_before->owner = sender_key;
    runtime.set_account(sender_key, *sender_before);
  }
  if (c.recipient_before) runtime.set_account(recipient_key, *c.recipient_before);

  Transaction transaction = signed_transfer(key, recipient_key, c.amount);
  if (c.tampered) transaction.signature[5] ^= 0x10;
  const TransactionOutcome outcome = runtime.process_transaction(transaction);

  EXPECT_EQ(outcome.is_success(), c.failure.empty());
  EXPECT_EQ(outcome.failure_text(), c.failure);
  EXPECT_EQ(runtime.processed_count(), c.failure.empty() ? 1u : 0u);

  const std::optional<Account> sender_after = runtime.get_account(sender_key);
  ASSERT_EQ(sender_after.has_value(), c.sender_after.has_value());
  if (sender_after) {
    EXPECT_EQ(sender_after->balance, *c.sender_after);
    // Everything but the balance is carried over, or set as for a new sender.
    Account expected_rest = sender_before.value_or(Account{.data = {}, .balance = 0, .owner = sender_key, .flag = false});
    expected_rest.balance = sender_after->balance;
    EXPECT_EQ(*sender_after, expected_rest);
  }
  if (c.recipient == Recipient::sender_itself) return;
  const std::optional<Account> recipient_after = runtime.get_account(recipient_key);
  ASSERT_EQ(recipient_after.has_value(), c.recipient_after.has_value());
  if (recipient_after) {
    EXPECT_EQ(recipient_after->balance, *c.recipient_after);
    Account expected_rest = c.recipient_before.value_or(Account{});
    expected_rest.balance = recipient_after->balance;
    EXPECT_EQ(*recipient_after, expected_rest);
  }
}

const TransferCase TRANSFER_CASES[] = {
    {"new_accounts", {}, {}, Recipient::other_shard, 100, false, "", INITIAL_BALANCE - 100, 100},
    {"new_accounts_same_shard", {}, {}, Recipient::same_shard, 100, false, "", INITIAL_BALANCE - 100, 100},
    {"whole_initial_balance", {}, {}, Recipient::other_shard, INITIAL_BALANCE, false, "", 0, INITIAL_BALANCE},
    {"initial_balance_plus_one", {}, {}, Recipient::other_shard, INITIAL_BALANCE + 1, false,
     INSUFFICIENT_FUNDS, std::nullopt, std::nullopt},
    {"zero_amount_creates_both", {}, {}, Recipient::other_shard, 0, false, "", INITIAL_BALANCE, 0},
    {"empty_sender_pays_one", with_balance(0), {}, Recipient::other_shard, 1, false, INSUFFICIENT_FUNDS, 0,
     std::nullopt},
    {"empty_sender_pays_zero", with_balance(0), {}, Recipient::other_shard, 0, false, "", 0, 0},
    {"existing_accounts_keep_their_fields", with_balance(500), with_balance(40), Recipient::same_shard, 100,
     false, "", 400, 140},
    {"tampered_signature", {}, {}, Recipient::other_shard, 100, true, INVALID_SIGNATURE, std::nullopt,
     std::nullopt},
    {"tampered_signature_existing", with_balance(500), with_balance(40), Recipient::other_shard, 100, true,
     INVALID_SIGNATURE, 500, 40},
    {"self_transfer_new_sender", {}, {}, Recipient::sender_itself, 100, false, "", INITIAL_BALANCE, {}},
    {"self_transfer_keeps_balance", with_balance(500), {}, Recipient::sender_itself, 100, false, "", 500, {}},
    {"self_transfer_insufficient", with_balance(50), {}, Recipient::sender_itself, 100, false,
     INSUFFICIENT_FUNDS, 50, {}},
    {"credit_would_overflow", {}, with_balance(MAX_BALANCE - 99), Recipient::other_shard, 100, false,
     BALANCE_OVERFLOW, std::nullopt, MAX_BALANCE - 99},
    {"credit_reaches_maximum", {}, with_balance(MAX_BALANCE - 100), Recipient::same_shard, 100, false, "",
     INITIAL_BALANCE - 100, MAX_BALANCE},
};

INSTANTIATE_TEST_SUITE_P(Cases, TransferTest, testing::ValuesIn(TRANSFER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Runtime, RepeatedCreditsAddUp) {
  Runtime runtime;
  const Address recipient = address_with_first_byte(0x11, 3);
  const SigningKey first = key_from_byte(1);
  const SigningKey second = key_from_byte(2);
  EXPECT_TRUE(runtime.process_transaction(signed_transfer(first, recipient, 30)).is_success());
  EXPECT_TRUE(runtime.process_transaction(signed_transfer(second, recipient, 12)).is_success());
  EXPECT_TRUE(runtime.process_transaction(signed_transfer(first, recipient, 5)).is_success());
  EXPECT_EQ(runtime.get_account(recipient)->balance, 47u);
  EXPECT_EQ(runtime.get_account(first.public_key().encoding())->balance, INITIAL_BALANCE - 35);
  EXPECT_EQ(runtime.processed_count(), 3u);
}

// A shard map starts without a table and, each time it fills, grows by at
// least AccountMap::GROWTH_FACTOR in one step; every account stored before a
// growth comes through it unchanged. The insertions come either from
// set_account (accounts of every shape, some keeping data aside) or from
// transfers that create their recipients, all in one shard.
TEST(AccountShard, GrowsByTheGrowthFactorAndKeepsEveryAccount) {
  constexpr std::uint8_t SHARD_BYTE = 0x05;
  constexpr std::size_t GROWTHS = 3;
  enum class Insertion { set_account, transfer };
  for (const Insertion insertion : {Insertion::set_account, Insertion::transfer}) {
    SCOPED_TRACE(insertion == Insertion::set_account ? "set_account" : "transfer");
    const SigningKey payer = key_from_byte(0x61);
    ASSERT_NE(Runtime::shard_index(payer.public_key().encoding()), std::size_t{SHARD_BYTE});
    Runtime runtime;
    const AccountShard& shard = runtime.shard_for(address_with_first_byte(SHARD_BYTE, 0));
    EXPECT_EQ(shard.capacity(), 0u);

    std::vector<std::pair<Address, Account>> stored;
    std::uint64_t paid = 0;
    std::size_t growths = 0;
    while (growths < GROWTHS) {
      const std::size_t i = stored.size();
      Address key = address_with_first_byte(SHARD_BYTE, 0);
      for (std::size_t byte = 0; byte < 8; ++byte) key[1 + byte] = static_cast<std::uint8_t>(i >> (8 * byte));
      Account account{.data = {}, .balance = i + 1, .owner = {}, .flag = false};
      const std::size_t capacity_before = shard.capacity();
      if (insertion == Insertion::set_account) {
        if (i % 3 == 1) account.data = {static_cast<std::uint8_t>(i), 1};
        if (i % 3 == 2) account.owner = key;
        account.flag = i % 2 == 1;
        runtime.set_account(key, account);
      } else {
        ASSERT_TRUE(runtime.process_transaction(signed_transfer(payer, key, account.balance)).is_success());
        paid += account.balance;
      }
      stored.emplace_back(key, account);
      const std::size_t capacity_after = shard.capacity();
      ASSERT_GE(capacity_after, stored.size());
      if (capacity_after == capacity_before) continue;
      if (capacity_before != 0) {
        EXPECT_GE(capacity_after, capacity_before * AccountMap::GROWTH_FACTOR) << "at " << i;
        ++growths;
      }
      for (const auto& [stored_key, stored_account] : stored) {
        ASSERT_EQ(runtime.get_account(stored_key), stored_account) << "after " << i;
      }
    }
    if (insertion == Insertion::transfer) {
      EXPECT_EQ(runtime.get_account(payer.public_key().encoding())->balance, INITIAL_BALANCE - paid);
      EXPECT_EQ(runtime.processed_count(), stored.size());
    }
  }
}

// The i-th of many distinct addresses in the shard of `shard_byte`.
Address address_in_shard(std::uint8_t shard_byte, std::uint64_t i) {
  Address key = address_with_first_byte(shard_byte, 0);
  for (std::size_t byte = 0; byte < 8; ++byte) key[1 + byte] = static_cast<std::uint8_t>(i >> (8 * byte));
  return key;
}

// How accounts are inserted into a shard in the growth tests.
enum class Insertion { set_account, process_transaction, process_batch };

struct InsertionCase {
  const char* name;
  Insertion insertion;
};
const InsertionCase INSERTION_CASES[] = {{"set_account", Insertion::set_account},
                                         {"process_transaction", Insertion::process_transaction},
                                         {"process_batch", Insertion::process_batch}};

// Stores accounts [from, to) of shard SHARD_BYTE as `insertion` says: set
// with balance i + 1, or created by a transfer of i + 1 from `payer`.
void insert_accounts(const Runtime& runtime, Insertion insertion, const SigningKey& payer, std::uint8_t shard_byte,
                     std::uint64_t from, std::uint64_t to) {
  if (insertion == Insertion::set_account) {
    for (std::uint64_t i = from; i < to; ++i) {
      runtime.set_account(address_in_shard(shard_byte, i), Account{.data = {}, .balance = i + 1, .owner = {}, .flag = false});
    }
    return;
  }
  std::vector<Transaction> transfers;
  for (std::uint64_t i = from; i < to; ++i) transfers.push_back(signed_transfer(payer, address_in_shard(shard_byte, i), i + 1));
  std::vector<TransactionOutcome> outcomes(transfers.size());
  if (insertion == Insertion::process_batch) {
    runtime.process_batch(transfers, outcomes);
  } else {
    for (std::size_t i = 0; i < transfers.size(); ++i) outcomes[i] = runtime.process_transaction(transfers[i]);
  }
  for (std::size_t i = 0; i < outcomes.size(); ++i) ASSERT_TRUE(outcomes[i].is_success()) << from + i;
}

// Accounts [0, count) of the shard hold what insert_accounts stored.
void expect_inserted_accounts(const Runtime& runtime, std::uint8_t shard_byte, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::optional<Account> account = runtime.get_account(address_in_shard(shard_byte, i));
    ASSERT_TRUE(account.has_value()) << "lost account " << i;
    ASSERT_EQ(account->balance, i + 1) << i;
  }
}

constexpr std::uint8_t GROWING_SHARD = 0x05;
// Enough accounts in one shard to take its map through four growth steps
// (tables of 8, 64, 512 and 32,768 slots).
constexpr std::uint64_t ACCOUNTS_FOR_FOUR_GROWTHS = 460;

// Whichever way accounts are inserted, one thread at a time, every growth
// step of the map moves into the table prepared for it before the lock was
// taken: none allocates its table under the lock.
TEST(AccountShard, EveryGrowthStepMovesIntoATablePreparedBeforeTheLock) {
  const SigningKey payer = key_from_byte(0x52);
  ASSERT_NE(Runtime::shard_index(payer.public_key().encoding()), std::size_t{GROWING_SHARD});
  for (const InsertionCase& c : INSERTION_CASES) {
    SCOPED_TRACE(c.name);
    Runtime runtime;
    const AccountShard& shard = runtime.shard_for(address_in_shard(GROWING_SHARD, 0));
    insert_accounts(runtime, c.insertion, payer, GROWING_SHARD, 0, ACCOUNTS_FOR_FOUR_GROWTHS);
    EXPECT_EQ(shard.capacity(), 32'768u);
    EXPECT_EQ(shard.unprepared_growths(), 0u);
    expect_inserted_accounts(runtime, GROWING_SHARD, ACCOUNTS_FOR_FOUR_GROWTHS);
  }
}

// Threads inserting accounts of their own into one shard at once, through
// all four growth steps, so that tables are prepared, raced for and moved
// into while others wait for the lock: no account is lost or damaged, and
// the transfers account for every unit.
TEST(AccountShard, GrowsUnderConcurrentInsertionsWithoutLosingAnAccount) {
  constexpr int THREADS = 4;
  constexpr std::uint64_t PER_THREAD = 3 * ACCOUNTS_FOR_FOUR_GROWTHS / THREADS;
  std::vector<SigningKey> payers;
  for (int t = 0; t < THREADS; ++t) payers.push_back(key_from_byte(static_cast<std::uint8_t>(0x90 + t)));
  for (const InsertionCase& c : INSERTION_CASES) {
    SCOPED_TRACE(c.name);
    Runtime runtime;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < THREADS) std::this_thread::yield();
        // Thread t's accounts interleave with the others' in small runs.
        for (std::uint64_t run = 0; run < PER_THREAD / 10; ++run) {
          const std::uint64_t from = (run * THREADS + t) * 10;
          insert_accounts(runtime, c.insertion, payers[t], GROWING_SHARD, from, from + 10);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    const std::uint64_t count = THREADS * (PER_THREAD / 10) * 10;
    EXPECT_EQ(runtime.shard_for(address_in_shard(GROWING_SHARD, 0)).capacity(), 32'768u);
    expect_inserted_accounts(runtime, GROWING_SHARD, count);
    if (c.insertion == Insertion::set_account) continue;
    EXPECT_EQ(runtime.processed_count(), count);
    std::uint64_t paid = 0;
    for (std::uint64_t i = 0; i < count; ++i) paid += i + 1;
    std::uint64_t payer_balances = 0;
    for (const SigningKey& payer : payers) payer_balances += runtime.get_account(payer.public_key().encoding())->balance;
    EXPECT_EQ(payer_balances, THREADS * INITIAL_BALANCE - paid);
  }
}

// Many threads moving money among a few accounts, in both directions across
// shards, with failing, self and zero transfers mixed in: no update may be
// lost, so the total is conserved and the count matches the successes.
TEST(Runtime, ConcurrentTransfersConserveMoney) {
  constexpr int KEY_COUNT = 6;
  constexpr int THREAD_COUNT = 8;
  constexpr int TRANSFERS_PER_THREAD = 400;
  constexpr std::uint64_t START_BALANCE = 5000;

  std::vector<SigningKey> keys;
  for (int i = 0; i < KEY_COUNT; ++i) keys.push_back(key_from_byte(static_cast<std::uint8_t>(0x80 + i)));
  // Plain addresses that only receive, one sharing a shard with a key.
  const std::vector<Address> sinks = {
      address_with_first_byte(keys[0].public_key().encoding()[0], 0xEE),
      address_with_first_byte(0x07, 0xEF)};

  Runtime runtime;
  for (const SigningKey& key : keys) {
    const Address& owner = key.public_key().encoding();
    runtime.set_account(owner, Account{.data = {}, .balance = START_BALANCE, .owner = owner, .flag = false});
  }

  std::mt19937_64 random(12345);
  std::vector<std::vector<Transaction>> work(THREAD_COUNT);
  for (auto& slice : work) {
    for (int i = 0; i < TRANSFERS_PER_THREAD; ++i) {
      const SigningKey& from = keys[random() % KEY_COUNT];
      const std::uint64_t pick = random() % (KEY_COUNT + sinks.size());
      const Address to = pick < KEY_COUNT ? keys[pick].public_key().encoding() : sinks[pick - KEY_COUNT];
      Transaction transfer = signed_transfer(from, to, random() % 700);
      if (random() % 16 == 0) transfer.signature[40] ^= 1;
      slice.push_back(transfer);
    }
  }

  std::atomic<std::uint64_t> successes{0};
  std::vector<std::thread> threads;
  for (const auto& slice : work) {
    threads.emplace_back([&runtime, &slice, &successes] {
      for (const Transaction& t : slice) {
        if (runtime.process_transaction(t).is_success()) successes.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::uint64_t total = 0;
  for (const SigningKey& key : keys) {
    const std::optional<Account> account = runtime.get_account(key.public_key().encoding());
    ASSERT_TRUE(account.has_value());
    EXPECT_LE(account->balance, KEY_COUNT * START_BALANCE);
    total += account->balance;
  }
  for (const Address& sink : sinks) {
    if (const auto account = runtime.get_account(sink)) total += account->balance;
  }
  EXPECT_EQ(total, KEY_COUNT * START_BALANCE);
  EXPECT_EQ(runtime.processed_count(), successes.load());
  EXPECT_GT(successes.load(), 0u);
  EXPECT_LT(successes.load(), std::uint64_t{THREAD_COUNT} * TRANSFERS_PER_THREAD);
}

// A batch must end exactly where one-at-a-time execution ends: same outcome
// in every slot and same accounts, with conflicts between transfers of one
// batch (a sender paying repeatedly until its funds run out, transfers to
// oneself, broken signatures, a credit that would overflow) and a length that
// is neither a multiple of the 8 lanes nor of the verification chunk.
TEST(ProcessBatch, MatchesOneAtATimeExecution) {
  std::vector<SigningKey> keys;
  for (int i = 0; i < 5; ++i) keys.push_back(key_from_byte(static_cast<std::uint8_t>(0x30 + i)));
  const Address nearly_full = address_with_first_byte(0x44, 1);
  const Address plain = address_with_first_byte(0x45, 2);

  std::mt19937_64 random(7);
  std::vector<Transaction> transactions;
  for (int i = 0; i < 150; ++i) {
    const SigningKey& from = keys[random() % keys.size()];
    const std::uint64_t pick = random() % (keys.size() + 2);
    const Address to = pick < keys.size() ? keys[pick].public_key().encoding()
                       : pick == keys.size() ? nearly_full
                                             : plain;
    // Large amounts exhaust a sender within a few transfers.
    Transaction transfer = signed_transfer(from, to, (random() % 4) * (INITIAL_BALANCE / 3));
    if (random() % 10 == 0) transfer.signature[random() % 64] ^= 0x20;
    transactions.push_back(transfer);
  }

  const ed25519::BatchVerifier verifiers[] = {ed25519::verify_batch, ed25519::verify_batch_portable};
  for (const ed25519::BatchVerifier verify : verifiers) {
    Runtime one_at_a_time;
    Runtime batched;
    for (Runtime* runtime : {&one_at_a_time, &batched}) {
      runtime->set_account(nearly_full, Account{.data = {}, .balance = MAX_BALANCE - 1, .owner = {}, .flag = false});
    }
    std::vector<TransactionOutcome> expected;
    for (const Transaction& t : transactions) expected.push_back(one_at_a_time.process_transaction(t));
    std::vector<TransactionOutcome> outcomes(transactions.size());
    batched.process_batch(transactions, outcomes, verify);

    std::set<std::string_view> texts;
    for (std::size_t i = 0; i < transactions.size(); ++i) {
      EXPECT_EQ(outcomes[i].failure_text(), expected[i].failure_text()) << "slot " << i;
      EXPECT_EQ(outcomes[i].is_success(), expected[i].is_success()) << "slot " << i;
      texts.insert(expected[i].failure_text());
    }
    // The workload really exercised every path.
    EXPECT_EQ(texts, (std::set<std::string_view>{"", INVALID_SIGNATURE, INSUFFICIENT_FUNDS, BALANCE_OVERFLOW}));
    EXPECT_EQ(batched.processed_count(), one_at_a_time.processed_count());
    for (const SigningKey& key : keys) {
      EXPECT_EQ(batched.get_account(key.public_key().encoding()),
                one_at_a_time.get_account(key.public_key().encoding()));
    }
    EXPECT_EQ(batched.get_account(nearly_full), one_at_a_time.get_account(nearly_full));
    EXPECT_EQ(batched.get_account(plain), one_at_a_time.get_account(plain));
  }
}

// Keeps every step a batch reports, in the order reported.
class RecordingTracer final : public ExecutionTracer {
 public:
  struct Batch {
    std::span<const Transaction> transactions;
    TraceClock::time_point start, end;
  };
  void batch_processed(std::span<const Transaction> transactions, TraceClock::time_point start,
                       TraceClock::time_point end) override {
    batches.push_back({transactions, start, end});
  }
  void chunk_verified(const ChunkTrace& chunk) override { chunks.push_back(chunk); }
  void transfer_applied(const TransferTrace& transfer) override { transfers.push_back(transfer); }

  std::vector<Batch> batches;
  std::vector<ChunkTrace> chunks;
  std::vector<TransferTrace> transfers;
};

// A tracer hears of the batch, of every chunk in order and of every applied
// transfer in order (not the one whose signature fails), with times in
// order, the shards the transfer locked, and each growth of a shard's map
// exactly once: the capacities a shard reports growing to are the steps its
// map took, ending at its capacity.
TEST(ProcessBatch, TellsATracerEveryStepInOrder) {
  std::vector<Transaction> transactions;
  for (std::size_t i = 0; i < 2 * Runtime::VERIFY_CHUNK + 37; ++i) transactions.push_back(make_test_transaction(i));
  const std::size_t broken = 70;
  transactions[broken].signature[5] ^= 0x01;
  Runtime runtime;
  RecordingTracer tracer;
  std::vector<TransactionOutcome> outcomes(transactions.size());
  runtime.process_batch(transactions, outcomes, ed25519::verify_batch, &tracer);

  ASSERT_EQ(tracer.batches.size(), 1u);
  EXPECT_EQ(tracer.batches[0].transactions.data(), transactions.data());
  EXPECT_EQ(tracer.batches[0].transactions.size(), transactions.size());
  const TraceClock::time_point batch_start = tracer.batches[0].start, batch_end = tracer.batches[0].end;

  std::size_t next_chunk = 0;
  for (const ChunkTrace& chunk : tracer.chunks) {
    EXPECT_EQ(chunk.transactions.data(), transactions.data() + next_chunk);
    EXPECT_EQ(chunk.transactions.size(), std::min(Runtime::VERIFY_CHUNK, transactions.size() - next_chunk));
    EXPECT_TRUE(batch_start <= chunk.start && chunk.start <= chunk.verify_start && chunk.verify_start <= chunk.end &&
                chunk.end <= batch_end);
    next_chunk += chunk.transactions.size();
  }
  EXPECT_EQ(next_chunk, transactions.size());

  ASSERT_EQ(tracer.transfers.size(), transactions.size() - 1);
  std::map<std::size_t, std::vector<std::size_t>> growth_steps;  // shard -> capacities grown to
  std::set<std::size_t> prepared_tables, grown_to;
  TraceClock::time_point previous_release = batch_start;
  for (std::size_t k = 0; k < tracer.transfers.size(); ++k) {
    const TransferTrace& t = tracer.transfers[k];
    const std::size_t index = k < broken ? k : k + 1;
    ASSERT_EQ(t.transaction, &transactions[index]);
    EXPECT_EQ(t.sender_shard, Runtime::shard_index(t.transaction->sender.encoding())) << index;
    EXPECT_EQ(t.recipient_shard, Runtime::shard_index(t.transaction->recipient)) << index;
    EXPECT_TRUE(previous_release <= t.begin && t.begin <= t.prepared && t.prepared <= t.locked &&
                t.locked <= t.released && t.released <= batch_end)
        << index;
    EXPECT_EQ(t.failed_tries, 0u) << "no other thread holds a lock";
    previous_release = t.released;
    if (t.prepared_table != 0) prepared_tables.insert(t.prepared_table);
    if (t.sender_grew_to != 0) growth_steps[t.sender_shard].push_back(t.sender_grew_to);
    if (t.recipient_grew_to != 0) growth_steps[t.recipient_shard].push_back(t.recipient_grew_to);
    if (t.sender_shard == t.recipient_shard) {
      EXPECT_EQ(t.recipient_grew_to, 0u) << "one map, told once";
    }
  }
  // Every step after a map's first moves into a table some transfer
  // reported preparing before it locked.
  for (const auto& [shard, steps] : growth_steps) grown_to.insert(steps.begin() + 1, steps.end());
  EXPECT_FALSE(grown_to.empty());
  EXPECT_TRUE(std::includes(prepared_tables.begin(), prepared_tables.end(), grown_to.begin(), grown_to.end()));
  for (std::size_t shard = 0; shard < SHARD_COUNT; ++shard) {
    const std::size_t capacity =
        runtime.shard_for(address_with_first_byte(static_cast<std::uint8_t>(shard), 0)).capacity();
    const std::vector<std::size_t>& steps = growth_steps[shard];
    ASSERT_FALSE(steps.empty()) << "shard " << shard;
    EXPECT_EQ(steps.back(), capacity) << "shard " << shard;
    for (std::size_t i = 1; i < steps.size(); ++i) {
      EXPECT_GT(steps[i], steps[i - 1]) << "shard " << shard;
    }
  }
}

// Calls of counting_verifier since the counter was last reset.
std::atomic<int> verifier_calls{0};

void counting_verifier(std::span<const ed25519::VerifyRequest> requests, std::span<bool> results) {
  ed25519::verify_batch(requests, results);
  verifier_calls.fetch_add(1);
}

// While another thread holds the shard its first transfer needs, a batch
// verifies the chunks after it instead of waiting, but never more than
// VERIFY_AHEAD_LIMIT transfers ahead (the verdicts of the waiting transfers
// would be overwritten); once the shard is free it applies everything in
// order, ending exactly as one-at-a-time execution does.
TEST(ProcessBatch, VerifiesAheadWhileAShardIsBusyAndNoFurther) {
  constexpr std::size_t LIMIT_CHUNKS = Runtime::VERIFY_AHEAD_LIMIT / Runtime::VERIFY_CHUNK;
  const std::size_t chunk_counts[] = {4, LIMIT_CHUNKS + 2};
  for (const std::size_t chunks : chunk_counts) {
    SCOPED_TRACE(chunks);
    // Transaction i has its recipient in shard (i + 16) mod 16: the first
    // one needs shard 0.
    std::vector<Transaction> transactions;
    for (std::size_t i = 0; i < chunks * Runtime::VERIFY_CHUNK; ++i) {
      transactions.push_back(make_test_transaction(i + 15));
    }
    ASSERT_EQ(Runtime::shard_index(transactions[0].recipient), 0u);

    Runtime reference;
    Runtime runtime;
    const Address holder = address_with_first_byte(0x00, 0x77);
    for (Runtime* r : {&reference, &runtime}) {
      r->set_account(holder, Account{.data = {}, .balance = 1, .owner = {}, .flag = false});
    }
    std::vector<TransactionOutcome> expected;
    for (const Transaction& t : transactions) expected.push_back(reference.process_transaction(t));

    // The audit holds shard 0's lock while it visits the holder account; it
    // lets go once the batch has verified all it may, and a little later.
    verifier_calls = 0;
    const std::size_t allowed_calls = std::min(chunks, LIMIT_CHUNKS);
    std::atomic<bool> holding{false};
    int calls_while_held = -1;
    std::thread audit([&] {
      runtime.for_each_account([&](std::size_t shard, const Address&, const Account&) {
        if (shard != 0) return;
        holding = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (verifier_calls.load() < static_cast<int>(allowed_calls) && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        calls_while_held = verifier_calls.load();
      });
    });
    while (!holding) std::this_thread::yield();
    std::vector<TransactionOutcome> outcomes(transactions.size());
    RecordingTracer tracer;
    runtime.process_batch(transactions, outcomes, counting_verifier, &tracer);
    audit.join();

    EXPECT_EQ(calls_while_held, static_cast<int>(allowed_calls));
    // The first transfer found its shard busy once per chunk verified ahead.
    ASSERT_FALSE(tracer.transfers.empty());
    EXPECT_EQ(tracer.transfers[0].failed_tries, allowed_calls - 1);
    EXPECT_EQ(verifier_calls.load(), static_cast<int>(chunks));
    for (std::size_t i = 0; i < transactions.size(); ++i) {
      EXPECT_EQ(outcomes[i].failure_text(), expected[i].failure_text()) << "slot " << i;
      EXPECT_EQ(outcomes[i].is_success(), expected[i].is_success()) << "slot " << i;
    }
    EXPECT_EQ(runtime.processed_count(), reference.processed_count());
    EXPECT_EQ(runtime.processed_count(), transactions.size());
    for (const Transaction& t : transactions) {
      EXPECT_EQ(runtime.get_account(t.sender.encoding()), reference.get_account(t.sender.encoding()));
      EXPECT_EQ(runtime.get_account(t.recipient), reference.get_account(t.recipient));
    }
  }
}

// Our SipHash against OpenSSL's on random keys and keys of 32 bytes.
TEST(AccountKeyHash, MatchesOpenSslSipHash) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  ASSERT_NE(mac, nullptr);
  std::mt19937_64 random(99);
  const auto openssl_siphash = [&](unsigned c, unsigned d, const std::array<std::uint64_t, 2>& key,
                                   const Address& message) {
    std::uint8_t key_bytes[16];
    for (int i = 0; i < 16; ++i) key_bytes[i] = static_cast<std::uint8_t>(key[i / 8] >> (8 * (i % 8)));
    unsigned size = 8;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                                 OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                                 OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d),
                                 OSSL_PARAM_construct_end()};
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    std::uint8_t out[8];
    std::size_t out_length = 0;
    const bool ok = ctx && EVP_MAC_init(ctx, key_bytes, sizeof(key_bytes), params) == 1 &&
                    EVP_MAC_update(ctx, message.data(), message.size()) == 1 &&
                    EVP_MAC_final(ctx, out, &out_length, sizeof(out)) == 1 && out_length == 8;
    EVP_MAC_CTX_free(ctx);
    EXPECT_TRUE(ok);
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];
    return value;
  };
  for (int trial = 0; trial < 200; ++trial) {
    const std::array<std::uint64_t, 2> key = {random(), random()};
    Address message;
    for (auto& byte : message) byte = static_cast<std::uint8_t>(random());
    EXPECT_EQ((siphash_32_bytes<1, 3>(key, message)), openssl_siphash(1, 3, key, message));
    EXPECT_EQ((siphash_32_bytes<2, 4>(key, message)), openssl_siphash(2, 4, key, message));
    EXPECT_EQ(AccountKeyHash(key)(message), (siphash_32_bytes<1, 3>(key, message)));
  }
  EVP_MAC_free(mac);
}

TEST(AccountKeyHash, EachHasherDrawsItsOwnKey) {
  const Address message = address_with_first_byte(1, 2);
  EXPECT_NE(AccountKeyHash()(message), AccountKeyHash()(message));
}

}  // namespace
}  // namespace torvel::ledger
