// Memory for the shard maps' tables, and huge-page advice for other large
// arrays written once front to back (the generated workload).
//
// A shard's table is rebuilt larger each time it fills, and it is written
// for the first time while a transfer holds the shard's exclusive lock. On a
// virtual machine every first touch of a 4 KiB page is a costly fault, and a
// stress run grows each table to about 1.8 MiB, so thousands of faults land
// inside the locks. A large table therefore gets an anonymous mapping of its
// own, aligned to 2 MiB and advised to use transparent huge pages: it faults
// in as one or a few 2 MiB pages. Where the kernel gives no huge pages the
// advice is a no-op and the mapping behaves like ordinary memory. Small
// tables come from the ordinary heap, so an almost empty shard costs little.
//
// Thread-safety: any thread may allocate and release; the only shared state
// is a pair of counters, updated atomically.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvel::ledger {

// Tables of at least this many bytes get a huge-page mapping of their own.
inline constexpr std::size_t HUGE_PAGE_TABLE_MIN_BYTES = std::size_t{256} << 10;
// The size (and alignment) of a transparent huge page on x86-64.
inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// Uninitialized storage for `bytes` bytes aligned to `alignment` (a power of
// two no larger than HUGE_PAGE_BYTES). From HUGE_PAGE_TABLE_MIN_BYTES on, the
// storage is a mapping of its own rounded up to whole huge pages. Throws
// std::bad_alloc when the memory cannot be had.
void* allocate_table(std::size_t bytes, std::size_t alignment);

// The memory allocate_table(bytes, …) takes, not counting the heap's own
// overhead for small tables: from HUGE_PAGE_TABLE_MIN_BYTES on, whole huge
// pages.
std::size_t table_footprint(std::size_t bytes);

// Advises the kernel to back the whole 4 KiB pages inside [data, data +
// bytes) with transparent huge pages, which it does for every 2 MiB-aligned
// stretch they cover once first touched. For large arrays not yet touched:
// 44 MB faults in as about 22 huge pages instead of about 10,800 small ones.
// Only advice: without huge pages nothing changes.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

// Releases storage that allocate_table(bytes, alignment) returned.
void release_table(void* table, std::size_t bytes, std::size_t alignment) noexcept;

// How many tables allocate_table has handed out and release_table taken
// back since the process started, over all threads. Lets a caller see
// whether a stretch of code allocated a table, and that none leaked.
struct TableCounts {
  std::uint64_t allocated;
  std::uint64_t released;
};
TableCounts table_counts() noexcept;

}  // namespace torvel::ledger
