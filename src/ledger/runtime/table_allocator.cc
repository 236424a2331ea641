/*
 * Hands out and takes back table storage by one of two routes, chosen by size alone: small
 * requests go to operator new, large ones get an anonymous mapping trimmed to huge-page alignment.
 * The release side keeps no record of the route, so it repeats the size test and recomputes the
 * mapped length from the caller's arguments. Two process-wide atomic counters track both routes.
 */
#include "ledger/runtime/table_allocator.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <new>

namespace torvel::ledger {
namespace {

std::atomic<std::uint64_t> tables_allocated{0};
std::atomic<std::uint64_t> tables_released{0};

bool is_ordinary_alignment(std::size_t alignment) { return alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__; }

std::uintptr_t round_up_to_huge_pages(std::uintptr_t value) {
  // Works because the page size is a power of two: 300 KiB becomes 2 MiB, and an exact multiple
  // stays unchanged.
  return (value + HUGE_PAGE_BYTES - 1) & ~std::uintptr_t{HUGE_PAGE_BYTES - 1};
}

}  // namespace

std::size_t table_footprint(std::size_t bytes) {
  if (bytes < HUGE_PAGE_TABLE_MIN_BYTES) return bytes;
  return round_up_to_huge_pages(bytes);
}

TableCounts table_counts() noexcept {
  // The two loads are separate, so while other threads allocate or release, the pair need not
  // describe one single moment.
  return {tables_allocated.load(std::memory_order_relaxed), tables_released.load(std::memory_order_relaxed)};
}

void* allocate_table(std::size_t bytes, std::size_t alignment) {
  if (bytes < HUGE_PAGE_TABLE_MIN_BYTES) {
    void* const table = is_ordinary_alignment(alignment) ? ::operator new(bytes)
                                                         : ::operator new(bytes, std::align_val_t{alignment});
    tables_allocated.fetch_add(1, std::memory_order_relaxed);
    return table;
  }
  // Leaves room for the rounding and for the extra huge page added below; without it either sum
  // could wrap to a small mapping.
  if (bytes > std::numeric_limits<std::size_t>::max() - 2 * HUGE_PAGE_BYTES) throw std::bad_alloc();
  const std::size_t mapped = table_footprint(bytes);
  // mmap only promises 4 KiB alignment: map one huge page more than needed
  // and give back the unaligned head and the tail.
  void* const region =
      mmap(nullptr, mapped + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) throw std::bad_alloc();
  const auto region_start = reinterpret_cast<std::uintptr_t>(region);
  const std::uintptr_t start = round_up_to_huge_pages(region_start);
  const std::size_t head = start - region_start;  // below one huge page, so the tail is never empty
  if (head != 0) munmap(region, head);
  // If the region starts 0.5 MiB past a huge-page boundary, the head is 1.5 MiB and this tail is
  // 0.5 MiB.
  munmap(reinterpret_cast<void*>(start + mapped), HUGE_PAGE_BYTES - head);
  advise_huge_pages(reinterpret_cast<void*>(start), mapped);
  tables_allocated.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<void*>(start);
}

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
  constexpr std::uintptr_t SMALL_PAGE_BYTES = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + SMALL_PAGE_BYTES - 1) & ~(SMALL_PAGE_BYTES - 1);
  // The start rounds up and the end rounds down, so neighbouring data sharing an edge page is not
  // advised.
  const std::uintptr_t last = (begin + bytes) & ~(SMALL_PAGE_BYTES - 1);
  // Only advice: a kernel without huge pages leaves the memory as it is.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void release_table(void* table, std::size_t bytes, std::size_t alignment) noexcept {
  tables_released.fetch_add(1, std::memory_order_relaxed);
  // Must be the size and alignment given at allocation, or the wrong deallocator runs.
  if (bytes < HUGE_PAGE_TABLE_MIN_BYTES) {
    if (is_ordinary_alignment(alignment)) {
      ::operator delete(table);
    } else {
      ::operator delete(table, std::align_val_t{alignment});
    }
    return;
  }
  munmap(table, table_footprint(bytes));
}

}  // namespace torvel::ledger
