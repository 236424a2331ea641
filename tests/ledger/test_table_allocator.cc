#include "ledger/runtime/table_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

namespace torvel::ledger {
namespace {

bool is_aligned(const void* pointer, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(pointer) % alignment == 0;
}

// Every size class on both sides of the huge-page threshold: the storage is
// aligned as asked (large tables to a whole huge page), every byte of it can
// be written and read back, and it is released through the matching path
// (AddressSanitizer reports a mismatch).
TEST(TableAllocator, StorageIsAlignedWritableAndReleased) {
  const std::size_t sizes[] = {1,
                               4096,
                               HUGE_PAGE_TABLE_MIN_BYTES - 1,
                               HUGE_PAGE_TABLE_MIN_BYTES,
                               1'753'088,  // a full shard table in a stress run
                               HUGE_PAGE_BYTES,
                               HUGE_PAGE_BYTES + 1,
                               3 * HUGE_PAGE_BYTES + 12345};
  const std::size_t alignments[] = {1, 8, 16, 64, 4096};
  for (const std::size_t bytes : sizes) {
    for (const std::size_t alignment : alignments) {
      SCOPED_TRACE(testing::Message() << bytes << " bytes aligned to " << alignment);
      void* const table = allocate_table(bytes, alignment);
      ASSERT_NE(table, nullptr);
      EXPECT_TRUE(is_aligned(table, alignment));
      if (bytes >= HUGE_PAGE_TABLE_MIN_BYTES) {
        EXPECT_TRUE(is_aligned(table, HUGE_PAGE_BYTES));
      }
      auto* const first = static_cast<unsigned char*>(table);
      std::memset(first, 0xA5, bytes);
      EXPECT_EQ(first[0], 0xA5);
      EXPECT_EQ(first[bytes - 1], 0xA5);
      release_table(table, bytes, alignment);
    }
  }
}

TEST(TableAllocator, FootprintIsWholeHugePagesFromTheThresholdOn) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {1, 1},
      {HUGE_PAGE_TABLE_MIN_BYTES - 1, HUGE_PAGE_TABLE_MIN_BYTES - 1},
      {HUGE_PAGE_TABLE_MIN_BYTES, HUGE_PAGE_BYTES},
      {HUGE_PAGE_BYTES, HUGE_PAGE_BYTES},
      {HUGE_PAGE_BYTES + 1, 2 * HUGE_PAGE_BYTES},
  };
  for (const auto& [bytes, footprint] : cases) EXPECT_EQ(table_footprint(bytes), footprint) << bytes;
}

TEST(TableAllocator, ImpossibleSizesThrowInsteadOfWrapping) {
  EXPECT_THROW(allocate_table(std::numeric_limits<std::size_t>::max() - 4096, 16), std::bad_alloc);
  TableAllocator<std::pair<const std::uint64_t, std::uint64_t>> allocator;
  EXPECT_THROW(allocator.allocate(std::numeric_limits<std::size_t>::max() / 8), std::bad_alloc);
}

// A map on this allocator grows through tables on both sides of the
// threshold, each rehash moving every entry from one kind of storage to the
// other, and loses nothing.
TEST(TableAllocator, MapKeepsEveryEntryWhileGrowingIntoHugePageTables) {
  using Map = boost::unordered_flat_map<std::uint64_t, std::uint64_t, std::hash<std::uint64_t>,
                                        std::equal_to<std::uint64_t>,
                                        TableAllocator<std::pair<const std::uint64_t, std::uint64_t>>>;
  constexpr std::uint64_t ENTRIES = 200'000;  // a table of ~3.6 MiB at the end
  Map map;
  for (std::uint64_t key = 0; key < ENTRIES; ++key) map.emplace(key * 7919, ~key);
  ASSERT_EQ(map.size(), ENTRIES);
  for (std::uint64_t key = 0; key < ENTRIES; ++key) {
    const auto found = map.find(key * 7919);
    ASSERT_NE(found, map.end()) << key;
    ASSERT_EQ(found->second, ~key) << key;
  }
  Map copy = map;
  map.clear();
  map.rehash(0);
  EXPECT_EQ(copy.size(), ENTRIES);
  EXPECT_EQ(copy.at(7919), ~std::uint64_t{1});
}

}  // namespace
}  // namespace torvel::ledger
