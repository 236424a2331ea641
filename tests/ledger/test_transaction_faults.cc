// The factories' fatal stops, with a facility made to fail by the fault shim
// (tests/program/fault_shim.cc), which ctest preloads into this test: each
// case turns its fault on inside the death test's child process only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ledger/transaction/transaction.h"

namespace torvel::ledger {
namespace {

constexpr int ENTROPY_UNAVAILABLE = 5;
constexpr int SIGNING_FAILED = 6;

void with_fault(const char* fault, void (*run)()) {
  setenv("TORVEL_FAULT", fault, 1);
  run();
  std::exit(0);  // reached only if the fault did not stop the process
}

TEST(FactoryFaults, NoEntropyStopsWithStatus5) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(with_fault("entropy", [] {
                std::vector<Transaction> out;
                append_test_transactions(0, 3, out);
              }),
              testing::ExitedWithCode(ENTROPY_UNAVAILABLE), "fatal: random generator unavailable: ");
  EXPECT_EXIT(with_fault("entropy", [] { make_test_transaction(0); }),
              testing::ExitedWithCode(ENTROPY_UNAVAILABLE), "fatal: random generator unavailable: ");
}

// A hash failure can only come from OpenSSL's SHA-512, which the portable
// backend signs with (the vector backends hash with their own code).
TEST(FactoryFaults, HashFailureWhileSigningStopsWithStatus6) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(with_fault("hash", [] {
                std::vector<Transaction> out;
                append_test_transactions(0, TEST_TRANSACTION_BATCH + 1, out, ed25519::Backend::portable);
              }),
              testing::ExitedWithCode(SIGNING_FAILED), "fatal: signature operation failed: ");
  EXPECT_EXIT(with_fault("hash", [] { make_test_transaction(0); }), testing::ExitedWithCode(SIGNING_FAILED),
              "fatal: signature operation failed: ");
}

}  // namespace
}  // namespace torvel::ledger
