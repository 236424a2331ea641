#include "ledger/transaction/transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "crypto/ed25519/backend/dispatch.h"

namespace torvel::ledger {
namespace {

TEST(TestRecipient, CarriesIndexPlusOneLittleEndian) {
  struct Case {
    std::uint64_t index;
    std::vector<std::uint8_t> leading;  // the rest of the 32 bytes are zero
  };
  const Case cases[] = {
      {0, {0x01}},
      {254, {0xFF}},
      {255, {0x00, 0x01}},
      {204999, {0xC8, 0x20, 0x03}},
      {UINT64_MAX - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    Address expected{};
    std::copy(c.leading.begin(), c.leading.end(), expected.begin());
    EXPECT_EQ(test_recipient(c.index), expected) << "index " << c.index;
  }
}

TEST(SigningMessage, IsSenderThenRecipientThenAmountLittleEndian) {
  const Transaction transaction = make_test_transaction(0);
  const SigningMessage message =
      signing_message(transaction.sender, transaction.recipient, transaction.amount);
  const auto& sender = transaction.sender.encoding();
  EXPECT_TRUE(std::equal(sender.begin(), sender.end(), message.begin()));
  EXPECT_EQ(message[32], 0x01);
  for (std::size_t i = 33; i < 64; ++i) EXPECT_EQ(message[i], 0x00) << "byte " << i;
  const std::uint8_t amount[] = {0x64, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(amount), std::end(amount), message.begin() + 64));
}

TEST(MakeTestTransaction, SameIndexGivesFreshKeysAndBothVerify) {
  const Transaction first = make_test_transaction(7);
  const Transaction second = make_test_transaction(7);
  EXPECT_EQ(first.recipient, second.recipient);
  EXPECT_EQ(first.amount, TRANSFER_AMOUNT);
  EXPECT_EQ(second.amount, TRANSFER_AMOUNT);
  EXPECT_NE(first.sender.encoding(), second.sender.encoding());
  EXPECT_NE(first.signature, second.signature);
  for (const Transaction* t : {&first, &second}) {
    EXPECT_TRUE(t->sender.verify(signing_message(t->sender, t->recipient, t->amount), t->signature));
  }
}

// Changing any byte of any signed field must break verification.
TEST(MakeTestTransaction, EveryAlteredByteFailsVerification) {
  const Transaction original = make_test_transaction(41);
  const auto verifies = [](const Transaction& t) {
    return t.sender.verify(signing_message(t.sender, t.recipient, t.amount), t.signature);
  };
  ASSERT_TRUE(verifies(original));

  for (std::size_t i = 0; i < original.signature.size(); ++i) {
    Transaction altered = original;
    altered.signature[i] ^= 0x01;
    EXPECT_FALSE(verifies(altered)) << "signature byte " << i;
  }
  for (std::size_t i = 0; i < original.recipient.size(); ++i) {
    Transaction altered = original;
    altered.recipient[i] ^= 0x80;
    EXPECT_FALSE(verifies(altered)) << "recipient byte " << i;
  }
  for (int bit = 0; bit < 64; bit += 7) {
    Transaction altered = original;
    altered.amount ^= std::uint64_t{1} << bit;
    EXPECT_FALSE(verifies(altered)) << "amount bit " << bit;
  }
  // A sender whose encoding differs in one bit, decoded to its own point.
  for (std::size_t i = 0; i < 32; ++i) {
    std::array<std::uint8_t, 32> bytes = original.sender.encoding();
    bytes[i] ^= 0x04;
    const auto decoded = PublicKey::from_bytes(bytes);
    if (!decoded) continue;  // not a curve point: no such key can exist
    Transaction altered = original;
    altered.sender = *decoded;
    EXPECT_FALSE(verifies(altered)) << "sender byte " << i;
  }
}

// S + L satisfies the verification equation modulo L but is not the canonical
// S, so it must be refused.
TEST(MakeTestTransaction, SPlusGroupOrderFailsVerification) {
  static constexpr std::uint8_t GROUP_ORDER_LE[32] = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  Transaction altered = make_test_transaction(3);
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = altered.signature[32 + i] + GROUP_ORDER_LE[i] + carry;
    altered.signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);  // S < L < 2^253, so S + L fits in 32 bytes
  EXPECT_FALSE(altered.sender.verify(
      signing_message(altered.sender, altered.recipient, altered.amount), altered.signature));
}

TEST(MakeTestTransaction, BatchAllVerifies) {
  for (std::uint64_t index = 0; index < 300; ++index) {
    const Transaction t = make_test_transaction(index);
    ASSERT_EQ(t.recipient, test_recipient(index));
    ASSERT_TRUE(t.sender.verify(signing_message(t.sender, t.recipient, t.amount), t.signature))
        << "index " << index;
  }
}

using Seed = ed25519::Seed;

std::vector<Seed> random_seeds(std::size_t count, std::uint32_t salt) {
  std::mt19937 generator(salt);
  std::vector<Seed> seeds(count);
  for (Seed& seed : seeds) {
    for (std::uint8_t& byte : seed) byte = static_cast<std::uint8_t>(generator());
  }
  return seeds;
}

bool same_record(const Transaction& a, const Transaction& b) {
  return a.sender.encoding() == b.sender.encoding() && a.recipient == b.recipient && a.amount == b.amount &&
         a.signature == b.signature &&
         std::equal(std::begin(a.sender.point().x.v), std::end(a.sender.point().x.v),
                    std::begin(b.sender.point().x.v)) &&
         std::equal(std::begin(a.sender.point().y.v), std::end(a.sender.point().y.v),
                    std::begin(b.sender.point().y.v));
}

// The batch factory yields, index by index, the record the per-index factory
// builds from the same secret bytes, on every backend the CPU supports, for
// short and full batches.
TEST(AppendTestTransactionsFromSeeds, EqualsThePerIndexFactory) {
  const std::size_t counts[] = {1, 7, 8, 9, 63, TEST_TRANSACTION_BATCH};
  for (const ed25519::Backend backend : ed25519::BUILT_BACKENDS) {
    if (!ed25519::supported(backend)) continue;
    for (const std::size_t count : counts) {
      const std::vector<Seed> seeds = random_seeds(count, static_cast<std::uint32_t>(count));
      const std::uint64_t first_index = 1000 * count;
      std::vector<Transaction> batch;
      append_test_transactions_from_seeds(first_index, seeds, batch, backend);
      ASSERT_EQ(batch.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        const Transaction single = make_test_transaction_from_seed(first_index + i, seeds[i]);
        EXPECT_TRUE(same_record(batch[i], single))
            << "count " << count << " index " << i << " backend " << ed25519::backend_name(backend);
      }
    }
  }
}

// Drawn keys: the requested number of records, in index order, each with a
// key of its own and a signature that verifies, whatever the batch split.
TEST(AppendTestTransactions, AppendsCountRecordsInIndexOrder) {
  const std::uint64_t counts[] = {0, 1, TEST_TRANSACTION_BATCH - 1, TEST_TRANSACTION_BATCH,
                                  2 * TEST_TRANSACTION_BATCH + 3};
  for (const std::uint64_t count : counts) {
    std::vector<Transaction> transactions(1, make_test_transaction(0));  // appended after, not replaced
    append_test_transactions(500, count, transactions);
    ASSERT_EQ(transactions.size(), count + 1);
    for (std::uint64_t i = 0; i < count; ++i) {
      const Transaction& t = transactions[i + 1];
      ASSERT_EQ(t.recipient, test_recipient(500 + i));
      ASSERT_EQ(t.amount, TRANSFER_AMOUNT);
      ASSERT_TRUE(t.sender.verify(signing_message(t.sender, t.recipient, t.amount), t.signature))
          << "count " << count << " index " << i;
      if (i > 0) {
        ASSERT_NE(t.sender.encoding(), transactions[i].sender.encoding());
      }
    }
  }
}

}  // namespace
}  // namespace torvel::ledger
