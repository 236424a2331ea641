#include "ledger/runtime/account_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "ledger/runtime/account_key_hash.h"
#include "ledger/runtime/table_allocator.h"

namespace torvel::ledger {
namespace {

Address key_for(std::uint64_t i) {
  Address key{};
  for (std::size_t byte = 0; byte < 8; ++byte) key[byte] = static_cast<std::uint8_t>(i >> (8 * byte));
  key[31] = 0xa5;
  return key;
}

// Every third account keeps data aside (a heap block the map must move and
// free), the others are stored compactly.
Account account_for(std::uint64_t i) {
  Account account{.data = {}, .balance = i * 3 + 1, .owner = {}, .flag = i % 2 == 1};
  if (i % 3 == 0) account.data = {static_cast<std::uint8_t>(i), 7};
  return account;
}

struct HashCase {
  const char* name;
  std::function<std::uint64_t(const Address&)> hash;
  std::uint64_t count;
};

// Inserting, finding, replacing and visiting agree with a reference map,
// whatever the hash: a keyed SipHash, every key in one probe chain with one
// control tag (so only the key comparison tells them apart), and keys in a
// few groups with tags that differ in their lowest bit (the control-word
// match may then mark a byte next to a real match, which must be rejected).
TEST(AccountMap, AgreesWithAReferenceMapUnderEveryHash) {
  const AccountKeyHash siphash({0x0123456789abcdefULL, 0xfedcba9876543210ULL});
  const HashCase cases[] = {
      {"siphash", [&](const Address& key) { return siphash(key); }, 5000},
      {"one chain, one tag", [](const Address&) { return std::uint64_t{0x5a} << 7 | 0x3c; }, 600},
      {"few groups, near tags", [](const Address& key) { return static_cast<std::uint64_t>(key[0] % 3) << 7 | (key[0] & 1u); },
       600},
  };
  for (const HashCase& c : cases) {
    SCOPED_TRACE(c.name);
    AccountMap map;
    EXPECT_EQ(map.capacity(), 0u);
    EXPECT_EQ(map.find(key_for(1), c.hash(key_for(1))), nullptr);
    std::map<Address, Account> reference;
    for (std::uint64_t i = 0; i < c.count; ++i) {
      const Address key = key_for(i);
      const auto [stored, inserted] = map.try_emplace(key, c.hash(key), StoredAccount(key, account_for(i)));
      ASSERT_TRUE(inserted) << i;
      ASSERT_EQ(stored->to_account(key), account_for(i)) << i;
      reference.emplace(key, account_for(i));
    }
    EXPECT_EQ(map.size(), c.count);
    EXPECT_LE(map.size(), map.capacity() - map.capacity() / 8);

    // An existing key is neither replaced by try_emplace nor duplicated.
    const Address first = key_for(0);
    const auto [existing, inserted] =
        map.try_emplace(first, c.hash(first), StoredAccount(first, account_for(1000)));
    EXPECT_FALSE(inserted);
    EXPECT_EQ(existing->to_account(first), account_for(0));
    // insert_or_assign replaces every fifth account, adds one new one.
    for (std::uint64_t i = 0; i < c.count; i += 5) {
      const Address key = key_for(i);
      map.insert_or_assign(key, c.hash(key), StoredAccount(key, account_for(i + 1)));
      reference[key] = account_for(i + 1);
    }
    const Address added = key_for(c.count);
    map.insert_or_assign(added, c.hash(added), StoredAccount(added, account_for(c.count)));
    reference[added] = account_for(c.count);
    EXPECT_EQ(map.size(), reference.size());

    for (const auto& [key, account] : reference) {
      const StoredAccount* found = map.find(key, c.hash(key));
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->to_account(key), account);
    }
    for (std::uint64_t i = c.count + 1; i < c.count + 50; ++i) {
      EXPECT_EQ(map.find(key_for(i), c.hash(key_for(i))), nullptr) << i;
    }
    std::map<Address, Account> visited;
    map.for_each([&](const Address& key, const StoredAccount& stored) {
      EXPECT_TRUE(visited.emplace(key, stored.to_account(key)).second) << "visited twice";
    });
    EXPECT_EQ(visited, reference);
  }
}

// The table appears with the first insertion and each rebuild multiplies it
// by GROWTH_FACTOR, from heap-sized tables into huge-page mappings of their
// own; the first table in a mapping of its own holds a whole huge page of
// slots (4,096 slots would leave seven eighths of the page unused), and
// every entry (with its data kept aside) comes through each rebuild
// unchanged.
TEST(AccountMap, GrowsByItsFactorIntoWholeHugePageTablesAndKeepsEveryEntry) {
  const AccountKeyHash hash({7, 11});
  AccountMap map;
  std::vector<std::size_t> capacities;
  constexpr std::uint64_t COUNT = 40'000;  // the last table is several MiB
  for (std::uint64_t i = 0; i < COUNT; ++i) {
    const Address key = key_for(i);
    map.try_emplace(key, hash(key), StoredAccount(key, account_for(i)));
    if (capacities.empty() || capacities.back() != map.capacity()) capacities.push_back(map.capacity());
  }
  static_assert(sizeof(AccountMap::Slot) == 64 && AccountMap::GROWTH_FACTOR == 8 &&
                    HUGE_PAGE_TABLE_MIN_BYTES == 4096 * 64 && HUGE_PAGE_BYTES == 32768 * 64,
                "the expected capacities below follow from these sizes");
  const std::vector<std::size_t> expected = {8, 64, 512, 32'768, 262'144};
  EXPECT_EQ(capacities, expected);
  for (const std::size_t capacity : capacities) {
    if (capacity * sizeof(AccountMap::Slot) < HUGE_PAGE_TABLE_MIN_BYTES) continue;
    EXPECT_EQ(capacity * sizeof(AccountMap::Slot) % HUGE_PAGE_BYTES, 0u) << capacity << " slots";
  }
  for (std::uint64_t i = 0; i < COUNT; ++i) {
    const Address key = key_for(i);
    const StoredAccount* found = map.find(key, hash(key));
    ASSERT_NE(found, nullptr) << i;
    ASSERT_EQ(found->to_account(key), account_for(i)) << i;
  }
}

}  // namespace
}  // namespace torvel::ledger
