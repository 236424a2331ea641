/*
 * Generates signed transfers from one seed, runs them against a Runtime from many threads at once
 * and checks what is left. Transaction i, plan i and outcome i describe the same transfer, and
 * plans name accounts by their position in the workload. seed_runtime has to store the seeded
 * accounts before execute runs the segments; tally and audit then read the outcomes by the same
 * index. The audit relies on no order between threads: it adds up what the outcomes report for
 * each account and compares that with what the runtime stores.
 */
#include "soak_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
#include <variant>

namespace torvel::soak {

namespace {

using ledger::Account;
using ledger::Address;
using ledger::Runtime;
using ledger::SigningKey;
using ledger::Transaction;
using ledger::TransactionOutcome;

constexpr std::size_t MAX_VIOLATIONS = 100;  // lines kept; the rest are only counted

// make_workload draws senders from these roles only, and these are the accounts it adds with a
// signing key, so sign_range finds a non-null signer for each plan.
bool signs(Role role) { return role == Role::seeded_key || role == Role::fresh_key || role == Role::huge_key; }
// These accounts start 65536 below the largest 64-bit value; audit accepts an overflow only when
// one of them is the recipient.
bool huge(Role role) { return role == Role::huge_sink || role == Role::huge_key; }

// Spends one draw per secret byte, so each key advances the generator by 32 draws, including keys
// that make_workload drops again. A failed derivation throws.
SigningKey derive_key(std::mt19937_64& random) {
  std::array<std::uint8_t, 32> secret;
  for (auto& byte : secret) byte = static_cast<std::uint8_t>(random());
  auto derived = SigningKey::from_secret(secret);
  if (auto* error = std::get_if<ed25519::SignError>(&derived)) {
    throw std::runtime_error("key derivation failed: " + error->description);
  }
  return std::move(std::get<SigningKey>(derived));
}

Address random_address(std::mt19937_64& random, std::uint8_t first_byte) {
  Address address;
  for (auto& byte : address) byte = static_cast<std::uint8_t>(random());
  // Set after the loop, so the number of draws does not depend on the byte asked for. For a sink
  // in shard 5 with k = 3 it is 5 + 48 = 53.
  address[0] = first_byte;
  return address;
}

// The flag is true here and must be false in accounts that transfers create; the reader in execute
// and audit both check this. The tag differs for each seeded account (its shard number, or 0xA0 to
// 0xA2), so data that ends up in the wrong account is noticed.
Account seeded_account(const Address& key, std::uint64_t balance, std::uint8_t tag) {
  return Account{.data = {0x5E, tag}, .balance = balance, .owner = key, .flag = true};
}

// Collects violation lines, keeping the first MAX_VIOLATIONS.
class Violations {
 public:
  // Takes no lock, so an instance must be used by one thread at a time. Lines past the limit still
  // raise count_, from which take() works out how many were dropped.
  void add(std::string line) {
    if (lines_.size() < MAX_VIOLATIONS) lines_.push_back(std::move(line));
    ++count_;
  }
  // After 250 calls of add this returns 101 lines: the first 100 and "... and 150 more". Without
  // violations the result is empty, which main reads as success. The lines are moved out, so call
  // it once, at the end.
  std::vector<std::string> take() {
    if (count_ > lines_.size()) {
      lines_.push_back("... and " + std::to_string(count_ - lines_.size()) + " more");
    }
    return std::move(lines_);
  }

 private:
  std::vector<std::string> lines_;
  std::size_t count_ = 0;
};

// Leads from a stored key back to its position in workload.accounts, the number that plans and
// messages use. If a key occurred twice, emplace would keep the first position.
std::map<Address, std::uint32_t> index_by_key(const Workload& workload) {
  std::map<Address, std::uint32_t> index;
  for (std::uint32_t i = 0; i < workload.accounts.size(); ++i) index.emplace(workload.accounts[i].key, i);
  return index;
}

// Signs plans[begin, end) with their senders' keys, amounts and recipients
// as planned.
std::vector<Transaction> sign_range(const std::vector<const SigningKey*>& signer,
                                    const std::vector<SoakAccount>& accounts,
                                    const std::vector<TransferPlan>& plans,
                                    const std::vector<std::uint64_t>& amounts, std::size_t begin,
                                    std::size_t end) {
  std::vector<Transaction> signed_transfers;
  signed_transfers.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const SigningKey& key = *signer[plans[i].sender];
    const Address& recipient = accounts[plans[i].recipient].key;
    // The signed message is built from the sender's key, the recipient and the amount, so a later
    // change of recipient or amount leaves a signature that no longer matches.
    auto signature = key.sign(ledger::signing_message(key.public_key(), recipient, amounts[i]));
    if (auto* error = std::get_if<ed25519::SignError>(&signature)) {
      throw std::runtime_error("signing failed: " + error->description);
    }
    signed_transfers.push_back(
        Transaction{key.public_key(), recipient, amounts[i], std::get<ledger::Signature>(signature)});
  }
  return signed_transfers;
}

}  // namespace

Workload make_workload(const SoakConfig& config) {
  // Every random choice comes from this one generator on the calling thread, and the signing
  // threads draw nothing, so the processor count does not affect the workload. Adding, removing or
  // reordering a draw changes what follows for the same seed.
  std::mt19937_64 random(config.seed);
  Workload workload;

  // Keys: derive until every shard has two and one is left for the huge key.
  std::vector<SigningKey> keys;
  // Holds positions, not pointers, because keys may reallocate while it grows.
  std::array<std::vector<std::size_t>, ledger::SHARD_COUNT> keys_in_shard;
  std::optional<std::size_t> huge_key;
  std::size_t filled_shards = 0;
  while (filled_shards < ledger::SHARD_COUNT || !huge_key) {
    keys.push_back(derive_key(random));
    auto& bucket = keys_in_shard[Runtime::shard_index(keys.back().public_key().encoding())];
    // A key goes to its shard until that shard has two. The first key to hit a full shard becomes
    // the huge key, and later surplus keys are popped again. With 16 shards the loop ends with 2 *
    // 16 + 1 = 33 keys.
    if (bucket.size() < 2) {
      bucket.push_back(keys.size() - 1);
      if (bucket.size() == 2) ++filled_shards;
    } else if (!huge_key) {
      huge_key = keys.size() - 1;
    } else {
      keys.pop_back();
    }
  }

  // Accounts, and for each signing one the key that signs for it.
  std::vector<const SigningKey*> signer;
  // Extends accounts and signer in step, so one index serves both. The pointers stay valid because
  // keys no longer changes and outlives the signing threads.
  const auto add = [&](const Address& key, Role role, std::optional<Account> seed, const SigningKey* by) {
    workload.accounts.push_back(SoakAccount{key, role, std::move(seed)});
    signer.push_back(by);
  };
  for (std::size_t shard = 0; shard < ledger::SHARD_COUNT; ++shard) {
    const SigningKey& seeded = keys[keys_in_shard[shard][0]];
    const SigningKey& fresh = keys[keys_in_shard[shard][1]];
    const auto tag = static_cast<std::uint8_t>(shard);
    add(seeded.public_key().encoding(), Role::seeded_key,
        seeded_account(seeded.public_key().encoding(), SEEDED_BALANCE, tag), &seeded);
    add(fresh.public_key().encoding(), Role::fresh_key, std::nullopt, &fresh);
    // First byte shard + 16k: the shard is the same whatever k.
    add(random_address(random, static_cast<std::uint8_t>(shard + 16 * (random() % 16))), Role::sink,
        std::nullopt, nullptr);
  }
  // The first byte is drawn freely here, so these sinks may share a shard with each other or with
  // the huge key.
  for (std::uint8_t tag : {0xA0, 0xA1}) {
    const Address sink = random_address(random, static_cast<std::uint8_t>(random()));
    add(sink, Role::huge_sink, seeded_account(sink, HUGE_BALANCE, tag), nullptr);
  }
  const SigningKey& huge_signer = keys[*huge_key];
  add(huge_signer.public_key().encoding(), Role::huge_key,
      seeded_account(huge_signer.public_key().encoding(), HUGE_BALANCE, 0xA2), &huge_signer);

  std::vector<std::uint32_t> senders;
  for (std::uint32_t i = 0; i < workload.accounts.size(); ++i) {
    if (signs(workload.accounts[i].role)) senders.push_back(i);
  }
  const auto account_count = static_cast<std::uint32_t>(workload.accounts.size());

  // Plans: sender, recipient (one in 16 pays itself), amount (mostly small,
  // one in 32 zero, one in 32 up to twice INITIAL_BALANCE), one in 16 altered
  // after signing.
  const std::size_t total = std::size_t{config.threads} * config.transfers_per_thread;
  std::vector<std::uint64_t> amounts(total);
  enum class Alteration { none, signature_bit, amount, recipient };
  std::vector<Alteration> alterations(total, Alteration::none);
  workload.plans.resize(total);
  for (std::size_t i = 0; i < total; ++i) {
    TransferPlan& plan = workload.plans[i];
    plan.sender = senders[random() % senders.size()];
    // The second draw covers all accounts and can hit the sender too, so slightly more than one in
    // 16 pays itself.
    plan.recipient = random() % 16 == 0 ? plan.sender : static_cast<std::uint32_t>(random() % account_count);
    const std::uint64_t kind = random() % 32;
    amounts[i] = kind == 0 ? 0 : kind == 1 ? random() % (2 * ledger::INITIAL_BALANCE) : random() % 4000;
    plan.tampered = random() % 16 == 0;
    // Only the choice is recorded here, since the transfer must first be signed unaltered. 1 +
    // (0..2) selects signature_bit, amount or recipient, so none has to stay the first enumerator.
    if (plan.tampered) alterations[i] = static_cast<Alteration>(1 + random() % 3);
  }

  // Signing dominates the set-up: spread it over every processor.
  const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  // Each signing thread fills only its own slot, so no lock is needed. Joining the slots in order
  // keeps transaction i next to plan i.
  std::vector<std::vector<Transaction>> parts(workers);
  {
    std::vector<std::jthread> signers;
    for (std::size_t w = 0; w < workers; ++w) {
      signers.emplace_back([&, w] {
        // The ranges meet without gaps even when the division leaves a remainder: 10 transfers on
        // 4 workers give [0, 2), [2, 5), [5, 7) and [7, 10).
        parts[w] = sign_range(signer, workload.accounts, workload.plans, amounts, total * w / workers,
                              total * (w + 1) / workers);
      });
    }
  }
  workload.transactions.reserve(total);
  for (auto& part : parts) {
    workload.transactions.insert(workload.transactions.end(), part.begin(), part.end());
    // Frees each part once it is copied, instead of holding a second set of transfers until the
    // function returns.
    part = {};
  }

  // Alterations after signing: each makes the signature fail.
  for (std::size_t i = 0; i < total; ++i) {
    Transaction& transaction = workload.transactions[i];
    switch (alterations[i]) {
      case Alteration::none:
        break;
      case Alteration::signature_bit:
        // Xor with a single set bit flips exactly one bit, so the result always differs from the
        // signature that was made.
        transaction.signature[random() % 64] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        break;
      case Alteration::amount:
        transaction.amount += 1 + random() % 100;
        break;
      case Alteration::recipient: {
        // The offset runs from 1 to account_count - 1, so the new recipient is never the old one.
        // With 51 accounts and recipient 50, a draw of 0 gives 51 % 51 = 0 and a draw of 49 gives
        // 100 % 51 = 49.
        const auto other = static_cast<std::uint32_t>(
            (workload.plans[i].recipient + 1 + random() % (account_count - 1)) % account_count);
        // The plan has to follow the transaction, because audit credits plan.recipient and
        // compares it with the sender to recognise transfers to oneself.
        workload.plans[i].recipient = other;
        transaction.recipient = workload.accounts[other].key;
        break;
      }
    }
  }

  // Segments: runs of 1 to 150 transfers (past the 64-transfer verification
  // chunk), half of them batched.
  workload.segments.resize(config.threads);
  for (unsigned t = 0; t < config.threads; ++t) {
    // With 1000 transfers per thread, thread 1 owns 1000 to 1999. Its last run is cut at the slice
    // end, and each run holds at least one transfer, so begin always advances.
    const std::size_t slice_end = (t + 1) * config.transfers_per_thread;
    for (std::size_t begin = t * config.transfers_per_thread; begin < slice_end;) {
      const std::size_t end = std::min(slice_end, begin + 1 + random() % 150);
      workload.segments[t].push_back(Segment{begin, end, random() % 2 == 0});
      begin = end;
    }
  }
  return workload;
}

// Accounts without a seed stay absent, since a successful transfer has to create them. Call this
// before execute: audit reports a seeded account that is missing.
void seed_runtime(const Runtime& runtime, const Workload& workload) {
  for (const SoakAccount& account : workload.accounts) {
    if (account.seed) runtime.set_account(account.key, *account.seed);
  }
}

Execution execute(const Runtime& runtime, const Workload& workload) {
  Execution execution;
  // Sized before a thread starts, because the span below points into this storage. The segments do
  // not overlap, so threads write their outcomes without a lock.
  execution.outcomes.resize(workload.transactions.size());
  const std::span<const Transaction> transactions(workload.transactions);
  const std::span<TransactionOutcome> outcomes(execution.outcomes);
  const std::map<Address, std::uint32_t> known = index_by_key(workload);

  const auto thread_count = static_cast<std::ptrdiff_t>(workload.segments.size());
  // Nobody passes until all have arrived: 8 executing threads make 10 arrivals. A thread added
  // below that waits here must be counted too.
  std::latch start(thread_count + 2);  // executing threads, the reader and this one
  std::atomic<std::ptrdiff_t> running{thread_count};
  Violations reader_violations;
  std::chrono::steady_clock::time_point started;
  {
    std::vector<std::jthread> threads;
    for (const std::vector<Segment>& segments : workload.segments) {
      threads.emplace_back([&, &segments = segments] {
        start.arrive_and_wait();
        for (const Segment& segment : segments) {
          if (segment.batched) {
            const std::size_t length = segment.end - segment.begin;
            runtime.process_batch(transactions.subspan(segment.begin, length),
                                  outcomes.subspan(segment.begin, length));
          } else {
            for (std::size_t i = segment.begin; i < segment.end; ++i) {
              outcomes[i] = runtime.process_transaction(transactions[i]);
            }
          }
        }
        // Reaching zero ends the reader's loop once its current pass is over.
        running.fetch_sub(1, std::memory_order_release);
      });
    }
    threads.emplace_back([&] {
      // The reader has its own generator, so its probes follow the same sequence for the same
      // accounts; how many it makes depends on timing.
      std::mt19937_64 random(known.size());
      std::uint64_t last_count = 0;
      start.arrive_and_wait();
      while (running.load(std::memory_order_acquire) > 0) {
        const std::uint64_t count = runtime.processed_count();
        if (count < last_count) {
          reader_violations.add("processed count fell from " + std::to_string(last_count) + " to " +
                                std::to_string(count));
        }
        last_count = count;
        // A read under the shared lock while writers hold the exclusive one.
        const SoakAccount& probe = workload.accounts[random() % workload.accounts.size()];
        const auto account = runtime.get_account(probe.key);
        // An absent account is no violation, since a fresh one may not have been created yet.
        if (account && account->flag != probe.seed.has_value()) {
          reader_violations.add("a read account has the wrong flag");
        }
        // Starts empty for each pass, so only a repeat within one enumeration counts as twice.
        std::vector<bool> seen(workload.accounts.size(), false);
        runtime.for_each_account([&](std::size_t shard, const Address& key, const Account&) {
          const auto found = known.find(key);
          if (found == known.end()) {
            reader_violations.add("enumeration found an unknown account");
          } else if (seen[found->second]) {
            reader_violations.add("enumeration found an account twice");
          } else {
            seen[found->second] = true;
          }
          if (shard != Runtime::shard_index(key)) {
            reader_violations.add("enumeration found an account in a foreign shard");
          }
        });
        ++execution.reader_passes;
        // A pause between passes leaves the processors to the executing
        // threads; the shared locks are still taken thousands of times.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    // This thread waits as well, so the clock starts when the threads are released and leaves out
    // the time spent creating them.
    start.arrive_and_wait();
    started = std::chrono::steady_clock::now();
  }
  // Leaving the block joined every thread, so the reader's results can be read without a lock. The
  // time includes the reader's last pass and pause.
  execution.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  execution.reader_violations = reader_violations.take();
  return execution;
}

// An outcome with an unknown failure text raises no counter here; audit reports it. The batched
// and single counts come from the segments, so they include failed transfers.
Tally tally(const Workload& workload, std::span<const TransactionOutcome> outcomes) {
  Tally counts;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const std::string_view text = outcomes[i].failure_text();
    if (outcomes[i].is_success()) {
      ++counts.successes;
      if (workload.plans[i].sender == workload.plans[i].recipient) ++counts.self_transfers_succeeded;
    } else if (text == ledger::INVALID_SIGNATURE) {
      ++counts.invalid_signature;
    } else if (text == ledger::INSUFFICIENT_FUNDS) {
      ++counts.insufficient_funds;
    } else if (text == ledger::BALANCE_OVERFLOW) {
      ++counts.balance_overflow;
    }
  }
  for (const auto& segments : workload.segments) {
    for (const Segment& segment : segments) {
      (segment.batched ? counts.batched : counts.single) += segment.end - segment.begin;
    }
  }
  return counts;
}

// Adds up the outcomes per account, copies what the runtime stores, then compares the two account
// by account. The runtime must have processed nothing but this workload, since its processed count
// is compared with these successes alone.
Audit audit(const Runtime& runtime, const Workload& workload, std::span<const TransactionOutcome> outcomes) {
  Audit result;
  Violations violations;
  const std::size_t n = workload.accounts.size();

  // What the outcomes say happened to each account.
  struct Effect {
    unsigned __int128 credits = 0;
    unsigned __int128 debits = 0;
    bool paid = false;      // sender of a success (a transfer to oneself included)
    bool received = false;  // recipient of a success from another account
    // Every transfer between two accounts, whatever its outcome: the balance
    // can never leave [start - attempted_debits, start + attempted_credits].
    unsigned __int128 attempted_credits = 0;
    unsigned __int128 attempted_debits = 0;
  };
  std::vector<Effect> effects(n);
  std::uint64_t successes = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const TransferPlan& plan = workload.plans[i];
    const std::uint64_t amount = workload.transactions[i].amount;
    const std::string_view text = outcomes[i].failure_text();
    const std::string where = "transfer " + std::to_string(i) + ": ";
    // A transfer to oneself moves nothing, so it enters neither sum.
    if (plan.sender != plan.recipient) {
      effects[plan.sender].attempted_debits += amount;
      effects[plan.recipient].attempted_credits += amount;
    }
    // Checks both directions: an altered transfer that succeeds or fails for another reason is
    // reported, and so is an unaltered one rejected for its signature.
    if (plan.tampered != (text == ledger::INVALID_SIGNATURE)) {
      violations.add(where +
                     (plan.tampered ? "altered but not rejected" : "rejected as invalid but unaltered"));
    }
    if (outcomes[i].is_success()) {
      ++successes;
      effects[plan.sender].paid = true;
      if (plan.sender != plan.recipient) {
        effects[plan.sender].debits += amount;
        effects[plan.recipient].credits += amount;
        effects[plan.recipient].received = true;
      }
    } else if (text == ledger::INSUFFICIENT_FUNDS) {
      if (amount == 0) violations.add(where + "zero amount failed for insufficient funds");
    } else if (text == ledger::BALANCE_OVERFLOW) {
      if (!huge(workload.accounts[plan.recipient].role) || plan.sender == plan.recipient) {
        violations.add(where + "overflow reported for an account far from the limit");
      }
    } else if (text != ledger::INVALID_SIGNATURE) {
      violations.add(where + "unknown failure text '" + std::string(text) + "'");
    }
  }
  if (const std::uint64_t counted = runtime.processed_count(); counted != successes) {
    violations.add("processed count " + std::to_string(counted) + " but " + std::to_string(successes) +
                   " successes");
  }

  // What the runtime holds.
  const std::map<Address, std::uint32_t> known = index_by_key(workload);
  std::vector<std::optional<Account>> stored(n);
  runtime.for_each_account([&](std::size_t shard, const Address& key, const Account& account) {
    const auto found = known.find(key);
    if (found == known.end()) {
      violations.add("unknown account in shard " + std::to_string(shard));
      return;
    }
    if (shard != Runtime::shard_index(key)) {
      violations.add("account " + std::to_string(found->second) + " stored in a foreign shard");
    }
    // A second copy is reported and replaces the first, while result.accounts counts both.
    if (stored[found->second]) violations.add("account " + std::to_string(found->second) + " stored twice");
    stored[found->second] = account;
    ++result.accounts;
  });

  // Three accounts are seeded close to 2^64, so the sum does not fit in 64 bits.
  unsigned __int128 total = 0;
  unsigned __int128 expected_total = 0;
  for (std::size_t a = 0; a < n; ++a) {
    const SoakAccount& soak_account = workload.accounts[a];
    const Effect& effect = effects[a];
    const std::string name = "account " + std::to_string(a) + ": ";
    const bool should_exist = soak_account.seed || effect.paid || effect.received;
    if (stored[a].has_value() != should_exist) {
      violations.add(name + (should_exist ? "missing" : "exists but nothing created it"));
      // Skips both totals, so a missing or unexpected account does not also set off the check of
      // the totals.
      continue;
    }
    if (!stored[a]) continue;
    const Account& account = *stored[a];

    std::uint64_t start = 0;
    if (soak_account.seed) {
      // Takes over the current balance so that the comparison covers the other fields; the balance
      // has its own check below.
      Account expected = *soak_account.seed;
      expected.balance = account.balance;
      if (account != expected) violations.add(name + "seeded fields changed");
      start = soak_account.seed->balance;
    } else {
      // A fresh key can be created by paying or by being paid, whichever thread came first, and
      // the outcomes do not tell which. The stored owner decides, and a matching success must back
      // it up. The starting balance depends on this choice.
      const bool created_as_sender = account.owner == soak_account.key;
      if (!account.data.empty() || account.flag) violations.add(name + "created with data or flag set");
      if (created_as_sender ? !effect.paid : (account.owner != Address{} || !effect.received)) {
        violations.add(name + "owner does not match how it was created");
      }
      start = created_as_sender ? ledger::INITIAL_BALANCE : 0;
    }
    expected_total += start;

    // Signed, because inconsistent outcomes can take it below zero: a start of 100000 with debits
    // of 100500 gives -500, which matches no stored balance and is printed with its sign.
    const auto expected_balance = static_cast<__int128>(start) + static_cast<__int128>(effect.credits) -
                                  static_cast<__int128>(effect.debits);
    if (expected_balance != static_cast<__int128>(account.balance)) {
      violations.add(name + "balance " + std::to_string(account.balance) + " but its successes give " +
                     (expected_balance < 0 ? "-" + to_decimal(static_cast<unsigned __int128>(-expected_balance))
                                           : to_decimal(static_cast<unsigned __int128>(expected_balance))));
    }
    const unsigned __int128 balance = account.balance;
    // The lower bound is tested by adding to the balance, because start - attempted_debits would
    // wrap in unsigned arithmetic when the debits attempted exceed the start.
    if (balance + effect.attempted_debits < start || balance > start + effect.attempted_credits) {
      violations.add(name + "balance outside what its transfers could reach");
    }
    total += account.balance;
  }
  if (total != expected_total) {
    violations.add("total " + to_decimal(total) + " but " + to_decimal(expected_total) +
                   " was seeded or created");
  }
  result.total = total;
  result.violations = violations.take();
  return result;
}

std::string to_decimal(unsigned __int128 value) {
  std::string digits;
  // Runs at least once, so zero gives "0". Digits come out lowest first and go to the front: 407
  // builds "7", "07", "407".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace torvel::soak
