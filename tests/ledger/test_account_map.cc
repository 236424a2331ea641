#include "ledger/runtime/account_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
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

// Live tables (allocated and not yet released) over the whole process.
std::int64_t live_tables() {
  const TableCounts counts = table_counts();
  return static_cast<std::int64_t>(counts.allocated) - static_cast<std::int64_t>(counts.released);
}

enum class Preparing { before_each_insertion, never };

// Inserts key_for(i) for i in [from, to), by default as an owner does:
// prepare_growth before every insertion, outside the (here absent) lock.
void insert_range(AccountMap& map, const AccountKeyHash& hash, std::uint64_t from, std::uint64_t to,
                  Preparing preparing = Preparing::before_each_insertion) {
  for (std::uint64_t i = from; i < to; ++i) {
    const Address key = key_for(i);
    if (preparing == Preparing::before_each_insertion) map.prepare_growth();
    map.try_emplace(key, hash(key), StoredAccount(key, account_for(i)));
  }
}

void expect_entries(const AccountMap& map, const AccountKeyHash& hash, std::uint64_t count) {
  EXPECT_EQ(map.size(), count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const Address key = key_for(i);
    const StoredAccount* found = map.find(key, hash(key));
    ASSERT_NE(found, nullptr) << i;
    ASSERT_EQ(found->to_account(key), account_for(i)) << i;
  }
}

// Each growth step's table is prepared when the map reaches half its growth
// point (7/8 of the capacity), or PREPARE_AHEAD insertions before it when
// that is later, and not before: prepare_growth allocates nothing earlier,
// and nothing at construction (a table prepared too early may never be
// used: a stress run leaves each map of 32,768 slots with 25,625 entries). The insertion that reaches the
// growth point then moves the entries into that very table: it allocates no
// table, and no step counts as unprepared.
TEST(AccountMap, EachGrowthStepMovesIntoATablePreparedShortlyBeforeIt) {
  struct Step {
    std::size_t capacity;       // before the step
    std::size_t prepared_from;  // the size at which its table is prepared
    std::size_t next_capacity;
  };
  static_assert(AccountMap::PREPARE_AHEAD == 1024, "the last step below prepares from 28,672 - 1,024");
  const Step steps[] = {{0, 0, 8}, {8, 4, 64}, {64, 28, 512}, {512, 224, 32'768}, {32'768, 27'648, 262'144}};
  const AccountKeyHash hash({3, 5});
  const std::int64_t live_before = live_tables();
  {
    AccountMap map;
    EXPECT_EQ(live_tables(), live_before) << "a new map reserves nothing";
    for (const Step& step : steps) {
      SCOPED_TRACE(testing::Message() << "growth from " << step.capacity);
      ASSERT_EQ(map.capacity(), step.capacity);
      ASSERT_LE(map.size(), step.prepared_from);
      // Up to the preparation point, prepare_growth leaves memory alone.
      const std::uint64_t allocated_before = table_counts().allocated;
      while (map.size() < step.prepared_from) {
        map.prepare_growth();
        ASSERT_EQ(map.prepared_capacity(), 0u) << "prepared early, at size " << map.size();
        const Address key = key_for(map.size());
        map.try_emplace(key, hash(key), StoredAccount(key, account_for(map.size())));
      }
      EXPECT_EQ(table_counts().allocated, allocated_before);
      // There, it prepares the next table, once.
      map.prepare_growth();
      EXPECT_EQ(map.prepared_capacity(), step.next_capacity);
      const std::uint64_t allocated_prepared = table_counts().allocated;
      EXPECT_EQ(allocated_prepared, allocated_before + 2) << "slots and control words";
      map.prepare_growth();
      EXPECT_EQ(table_counts().allocated, allocated_prepared) << "prepared twice";
      // The step itself takes the prepared table and allocates nothing.
      insert_range(map, hash, map.size(), map.size() + 1);
      while (map.capacity() == step.capacity) insert_range(map, hash, map.size(), map.size() + 1);
      EXPECT_EQ(map.capacity(), step.next_capacity);
      const TableCounts after = table_counts();
      EXPECT_EQ(after.allocated, allocated_prepared) << "the growth step allocated a table";
      EXPECT_EQ(map.prepared_capacity(), 0u);
      EXPECT_EQ(map.unprepared_growths(), 0u);
      expect_entries(map, hash, map.size());
    }
  }
  EXPECT_EQ(live_tables(), live_before);
}

// A spare that does not have the capacity the growth step needs (prepared
// from stale hints: too small after a growth it missed, or too large) is
// released at the step, which allocates its own table as it would have
// without one; the entries come through and nothing leaks. A request for a
// smaller table than the spare ready is ignored.
TEST(AccountMap, ASpareOfTheWrongSizeIsReleasedAndTheStepAllocatesItsOwn) {
  struct Case {
    const char* name;
    std::size_t spare_capacity;
  };
  const Case cases[] = {{"too small", 64}, {"too large", 4096}};
  const AccountKeyHash hash({9, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t live_before = live_tables();
    {
      AccountMap map;
      insert_range(map, hash, 0, 20);
      ASSERT_EQ(map.capacity(), 64u);  // the next step needs 512 slots
      EXPECT_EQ(map.prepare_table(c.spare_capacity), c.spare_capacity);
      EXPECT_EQ(map.prepared_capacity(), c.spare_capacity);
      const std::uint64_t allocated = table_counts().allocated;
      EXPECT_EQ(map.prepare_table(8), 0u) << "prepared nothing";
      EXPECT_EQ(map.prepared_capacity(), c.spare_capacity) << "replaced by a smaller table";
      EXPECT_EQ(table_counts().allocated, allocated);

      // Insert without preparing, so that the wrong spare is still there.
      while (map.capacity() == 64u) insert_range(map, hash, map.size(), map.size() + 1, Preparing::never);
      EXPECT_EQ(map.capacity(), 512u);
      EXPECT_EQ(table_counts().allocated, allocated + 2);
      EXPECT_EQ(map.prepared_capacity(), 0u) << "the wrong spare was kept";
      EXPECT_EQ(map.unprepared_growths(), 1u);
      EXPECT_EQ(live_tables(), live_before + 2) << "only the map's own table is left";
      expect_entries(map, hash, map.size());
    }
    EXPECT_EQ(live_tables(), live_before);
  }
}

// Threads preparing the same step at once: one builds the table and the
// others return, so exactly one table is allocated and stays as the spare;
// a spare never taken by a growth is released with the map.
TEST(AccountMap, ConcurrentPreparersBuildOneSpareAndLeakNothing) {
  constexpr int THREADS = 4;
  constexpr int CALLS = 2000;
  const AccountKeyHash hash({4, 4});
  const std::int64_t live_before = live_tables();
  {
    AccountMap map;
    insert_range(map, hash, 0, 300, Preparing::never);
    ASSERT_EQ(map.capacity(), 512u);
    ASSERT_EQ(map.prepared_capacity(), 0u);
    const std::int64_t live_with_table = live_tables();
    // Preparers racing each other, one of them with stale, smaller requests.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < THREADS) {
        }
        for (int call = 0; call < CALLS; ++call) {
          if (t == 0 && call % 2 == 0) {
            map.prepare_table(512);
          } else {
            map.prepare_growth();
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(map.prepared_capacity(), 32'768u);
    // The 512-slot requests may have made a spare that the first full-size
    // preparation replaced; either way one spare is left.
    EXPECT_EQ(live_tables(), live_with_table + 2);
    expect_entries(map, hash, 300);
  }
  EXPECT_EQ(live_tables(), live_before);
}

}  // namespace
}  // namespace torvel::ledger
