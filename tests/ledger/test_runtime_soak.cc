#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "soak_core.h"

namespace torvel::soak {
namespace {

using ledger::Account;
using ledger::Address;
using ledger::Runtime;
using ledger::TransactionOutcome;

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Eight threads (four per core on the test machines) racing through
// conflicting transfers on every shard must leave a ledger that the outcomes
// account for exactly, and the workload must reach every path.
TEST(RuntimeSoak, ConcurrentTransfersLeaveAnExactLedger) {
  const Workload workload = make_workload(SoakConfig{.threads = 8, .transfers_per_thread = 20000, .seed = 7});
  const Runtime runtime;
  seed_runtime(runtime, workload);
  const Execution execution = execute(runtime, workload);

  EXPECT_TRUE(execution.reader_violations.empty()) << joined(execution.reader_violations);
  EXPECT_GT(execution.reader_passes, 0u);
  const Audit result = audit(runtime, workload, execution.outcomes);
  EXPECT_TRUE(result.violations.empty()) << joined(result.violations);
  EXPECT_GT(result.accounts, 3 * ledger::SHARD_COUNT);

  const Tally counts = tally(workload, execution.outcomes);
  EXPECT_GT(counts.successes, 0u);
  EXPECT_GT(counts.self_transfers_succeeded, 0u);
  EXPECT_GT(counts.invalid_signature, 0u);
  EXPECT_GT(counts.insufficient_funds, 0u);
  EXPECT_GT(counts.balance_overflow, 0u);
  EXPECT_GT(counts.batched, 0u);
  EXPECT_GT(counts.single, 0u);
  EXPECT_EQ(counts.successes + counts.invalid_signature + counts.insufficient_funds + counts.balance_overflow,
            workload.transactions.size());
}

// The audit itself must notice a broken ledger: each case damages a clean
// run in one way and names the lines the audit has to report.
struct Damage {
  const char* name;
  std::function<void(const Runtime&, const Workload&, std::vector<TransactionOutcome>&)> apply;
  std::vector<std::string> expected;  // for each, a violation line must contain it
};

std::size_t first_index(const Workload& workload, const std::function<bool(std::size_t)>& matches) {
  for (std::size_t i = 0; i < workload.transactions.size(); ++i) {
    if (matches(i)) return i;
  }
  ADD_FAILURE() << "the workload has no transfer of the kind needed";
  return 0;
}

const Damage DAMAGES[] = {
    {"money_created",
     [](const Runtime& runtime, const Workload& workload, auto&) {
       Account account = *runtime.get_account(workload.accounts[0].key);
       account.balance += 1;
       runtime.set_account(workload.accounts[0].key, account);
     },
     {"account 0: balance", "was seeded or created"}},
    {"balance_beyond_every_credit",
     [](const Runtime& runtime, const Workload& workload, auto&) {
       Account account = *runtime.get_account(workload.accounts[0].key);
       account.balance = ~std::uint64_t{0} - 1;
       runtime.set_account(workload.accounts[0].key, account);
     },
     {"account 0: balance outside what its transfers could reach"}},
    {"stray_account",
     [](const Runtime& runtime, const Workload&, auto&) { runtime.set_account(Address{0x42}, Account{}); },
     {"unknown account in shard 2"}},
    {"seeded_flag_cleared",
     [](const Runtime& runtime, const Workload& workload, auto&) {
       Account account = *runtime.get_account(workload.accounts[0].key);
       account.flag = false;
       runtime.set_account(workload.accounts[0].key, account);
     },
     {"seeded fields changed"}},
    {"created_recipient_claims_a_sender_owner",
     [](const Runtime& runtime, const Workload& workload, auto&) {
       for (const SoakAccount& soak_account : workload.accounts) {
         if (soak_account.role != Role::sink) continue;
         if (auto account = runtime.get_account(soak_account.key)) {
           account->owner = soak_account.key;
           runtime.set_account(soak_account.key, *account);
           return;
         }
       }
       ADD_FAILURE() << "no sink was credited";
     },
     {"owner does not match"}},
    {"success_reported_as_failure",
     [](const Runtime&, const Workload& workload, std::vector<TransactionOutcome>& outcomes) {
       const std::size_t i = first_index(workload, [&](std::size_t i) { return outcomes[i].is_success(); });
       outcomes[i] = TransactionOutcome::failure(ledger::INSUFFICIENT_FUNDS);
     },
     {"processed count"}},
    {"altered_transfer_accepted",
     [](const Runtime&, const Workload& workload, std::vector<TransactionOutcome>& outcomes) {
       outcomes[first_index(workload, [&](std::size_t i) { return workload.plans[i].tampered; })] =
           TransactionOutcome::success();
     },
     {"altered but not rejected"}},
    {"unknown_failure_text",
     [](const Runtime&, const Workload& workload, std::vector<TransactionOutcome>& outcomes) {
       outcomes[first_index(workload, [&](std::size_t i) { return !outcomes[i].is_success(); })] =
           TransactionOutcome::failure("Lost");
     },
     {"unknown failure text 'Lost'"}},
    {"overflow_far_from_the_limit",
     [](const Runtime&, const Workload& workload, std::vector<TransactionOutcome>& outcomes) {
       outcomes[first_index(workload, [&](std::size_t i) {
         return workload.accounts[workload.plans[i].recipient].role == Role::sink &&
                !outcomes[i].is_success() && !workload.plans[i].tampered;
       })] = TransactionOutcome::failure(ledger::BALANCE_OVERFLOW);
     },
     {"overflow reported for an account far from the limit"}},
};

class AuditDamage : public testing::TestWithParam<Damage> {};

TEST_P(AuditDamage, IsReported) {
  const Workload workload = make_workload(SoakConfig{.threads = 2, .transfers_per_thread = 300, .seed = 11});
  const Runtime runtime;
  seed_runtime(runtime, workload);
  Execution execution = execute(runtime, workload);
  ASSERT_TRUE(audit(runtime, workload, execution.outcomes).violations.empty());

  GetParam().apply(runtime, workload, execution.outcomes);
  const std::vector<std::string> violations = audit(runtime, workload, execution.outcomes).violations;
  for (const std::string& expected : GetParam().expected) {
    const bool reported = std::any_of(violations.begin(), violations.end(), [&](const std::string& line) {
      return line.find(expected) != std::string::npos;
    });
    EXPECT_TRUE(reported) << "expected a line with '" << expected << "', got:\n" << joined(violations);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AuditDamage, testing::ValuesIn(DAMAGES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvel::soak
