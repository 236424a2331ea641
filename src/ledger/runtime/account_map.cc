#include "ledger/runtime/account_map.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "ledger/runtime/table_allocator.h"
#include "support/shared_mutex.h"

namespace torvel::ledger {
namespace {

constexpr std::uint64_t LOW_BITS = 0x0101010101010101ULL;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// The control byte of a full slot for `hash`.
std::uint64_t tag_of(std::uint64_t hash) { return 0x80 | (hash & 0x7f); }

std::size_t first_group(std::uint64_t hash, std::size_t group_mask) {
  return static_cast<std::size_t>(hash >> 7) & group_mask;
}

// The high bit of every byte of `word` that may equal `byte`: all equal
// bytes are marked, and a byte just above an equal one may be marked too
// (the borrow of the subtraction), so every mark is confirmed by the caller.
std::uint64_t bytes_maybe_equal(std::uint64_t word, std::uint64_t byte) {
  const std::uint64_t x = word ^ (byte * LOW_BITS);
  return (x - LOW_BITS) & ~x & HIGH_BITS;
}

// The high bit of every empty (zero) control byte; full ones have it set.
std::uint64_t empty_bytes(std::uint64_t word) { return ~word & HIGH_BITS; }

// The index, within its word, of the byte whose high bit is the lowest set
// bit of `marks`.
std::size_t lowest_marked_byte(std::uint64_t marks) { return static_cast<std::size_t>(std::countr_zero(marks)) / 8; }

// The first empty slot of the probe sequence of `hash` in a table with these
// control words (of which at least one has an empty slot).
std::size_t first_empty_slot(const std::uint64_t* control, std::size_t group_mask, std::uint64_t hash) {
  for (std::size_t group = first_group(hash, group_mask);; group = (group + 1) & group_mask) {
    if (const std::uint64_t empty = empty_bytes(control[group]); empty != 0) {
      return group * AccountMap::GROUP_SLOTS + lowest_marked_byte(empty);
    }
  }
}

// Marks the empty `slot` full with the tag of `hash`.
void mark_full(std::uint64_t* control, std::size_t slot, std::uint64_t hash) {
  control[slot / AccountMap::GROUP_SLOTS] |= tag_of(hash) << (8 * (slot % AccountMap::GROUP_SLOTS));
}

}  // namespace

AccountMap::~AccountMap() {
  release();
  // No preparation can be under way: nothing may run concurrently with
  // destruction.
  const std::size_t spare = spare_state_.load(std::memory_order_acquire);
  if (spare != SPARE_NONE) release_storage({spare_slots_, spare_control_, spare});
}

std::size_t AccountMap::table_bytes(std::size_t capacity) { return capacity * sizeof(Slot) + capacity; }

std::size_t AccountMap::table_footprint(std::size_t capacity) {
  return ledger::table_footprint(capacity * sizeof(Slot)) + ledger::table_footprint(capacity);
}

AccountMap::ProbeEnd AccountMap::probe(const Address& key, std::uint64_t hash) const {
  if (capacity_ == 0) return {0, false};
  const std::size_t group_mask = capacity_ / GROUP_SLOTS - 1;
  const std::uint64_t tag = tag_of(hash);
  for (std::size_t group = first_group(hash, group_mask);; group = (group + 1) & group_mask) {
    const std::uint64_t word = control_[group];
    for (std::uint64_t marks = bytes_maybe_equal(word, tag); marks != 0; marks &= marks - 1) {
      const std::size_t slot = group * GROUP_SLOTS + lowest_marked_byte(marks);
      if (slots_[slot].hash == hash && slots_[slot].key == key) return {slot, true};
    }
    // Nothing is ever erased, so an empty slot ends the probe sequence.
    if (const std::uint64_t empty = empty_bytes(word); empty != 0) {
      return {group * GROUP_SLOTS + lowest_marked_byte(empty), false};
    }
  }
}

StoredAccount* AccountMap::find(const Address& key, std::uint64_t hash) {
  return const_cast<StoredAccount*>(std::as_const(*this).find(key, hash));
}

const StoredAccount* AccountMap::find(const Address& key, std::uint64_t hash) const {
  const ProbeEnd end = probe(key, hash);
  return end.found ? &slots_[end.slot].account : nullptr;
}

std::pair<StoredAccount*, bool> AccountMap::try_emplace(const Address& key, std::uint64_t hash,
                                                        StoredAccount account) {
  const ProbeEnd end = probe(key, hash);
  if (end.found) return {&slots_[end.slot].account, false};
  return {insert_absent(key, hash, std::move(account), end.slot), true};
}

void AccountMap::insert_or_assign(const Address& key, std::uint64_t hash, StoredAccount account) {
  const ProbeEnd end = probe(key, hash);
  if (end.found) {
    slots_[end.slot].account = std::move(account);
    return;
  }
  insert_absent(key, hash, std::move(account), end.slot);
}

StoredAccount* AccountMap::insert_absent(const Address& key, std::uint64_t hash, StoredAccount account,
                                         std::size_t probe_end) {
  std::size_t slot = probe_end;
  if (size_ + 1 > capacity_ - capacity_ / 8) {
    rebuild(next_capacity(capacity_));
    slot = first_empty_slot(control_, capacity_ / GROUP_SLOTS - 1, hash);
  }
  Slot* const stored = new (&slots_[slot]) Slot{key, hash, std::move(account)};
  mark_full(control_, slot, hash);
  ++size_;
  size_hint_.store(size_, std::memory_order_relaxed);
  return &stored->account;
}

std::size_t AccountMap::next_capacity(std::size_t capacity) {
  if (capacity == 0) return GROUP_SLOTS;
  if (capacity > std::numeric_limits<std::size_t>::max() / GROWTH_FACTOR) throw std::bad_alloc();
  const std::size_t grown = capacity * GROWTH_FACTOR;
  // Slots that need a mapping of their own fill at least the huge page it
  // is made of: a smaller table would leave the rest of the page unused and
  // soon be moved into a second one. Both sizes are powers of two.
  constexpr std::size_t HUGE_PAGE_SLOTS = HUGE_PAGE_BYTES / sizeof(Slot);
  if (grown <= std::numeric_limits<std::size_t>::max() / sizeof(Slot) &&
      grown * sizeof(Slot) >= HUGE_PAGE_TABLE_MIN_BYTES) {
    return std::max(grown, HUGE_PAGE_SLOTS);
  }
  return grown;
}

AccountMap::Table AccountMap::allocate(std::size_t capacity, bool fault_in) {
  if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(Slot)) throw std::bad_alloc();
  // Two blocks, so that the slots of a large table fill whole huge pages.
  auto* const slots = static_cast<Slot*>(allocate_table(capacity * sizeof(Slot), alignof(Slot)));
  std::uint64_t* control;
  try {
    control = static_cast<std::uint64_t*>(allocate_table(capacity, alignof(std::uint64_t)));
  } catch (...) {
    release_table(slots, capacity * sizeof(Slot), alignof(Slot));
    throw;
  }
  std::memset(control, 0, capacity);
  if (fault_in) {
    // One write per base page faults the slots in (a whole huge page at the
    // first write where the kernel gives one); the bytes written are raw
    // storage that entries are later constructed over.
    constexpr std::size_t PAGE_BYTES = 4096;
    auto* const bytes = reinterpret_cast<volatile unsigned char*>(slots);
    for (std::size_t offset = 0; offset < capacity * sizeof(Slot); offset += PAGE_BYTES) bytes[offset] = 0;
  }
  return {slots, control, capacity};
}

void AccountMap::release_storage(const Table& table) noexcept {
  release_table(table.slots, table.capacity * sizeof(Slot), alignof(Slot));
  release_table(table.control, table.capacity, alignof(std::uint64_t));
}

std::size_t AccountMap::prepare_next_table(std::size_t capacity) noexcept {
  std::size_t next;
  try {
    next = next_capacity(capacity);
  } catch (const std::bad_alloc&) {
    return 0;  // no larger table can exist; the growth step reports it
  }
  return prepare_table(next);
}

std::size_t AccountMap::prepare_table(std::size_t capacity) noexcept {
  std::size_t state = spare_state_.load(std::memory_order_relaxed);
  if (state == SPARE_BUSY || state >= capacity) return 0;
  // Claim the spare fields; a thread that loses the race leaves the work to
  // the winner.
  if (!spare_state_.compare_exchange_strong(state, SPARE_BUSY, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
    return 0;
  }
  const Table replaced = state == SPARE_NONE ? Table{} : Table{spare_slots_, spare_control_, state};
  Table fresh;
  try {
    fresh = allocate(capacity, /*fault_in=*/true);
  } catch (const std::bad_alloc&) {
    // Nothing new to offer: give back what was there.
    spare_state_.store(state, std::memory_order_release);
    return 0;
  }
  spare_slots_ = fresh.slots;
  spare_control_ = fresh.control;
  spare_state_.store(capacity, std::memory_order_release);
  if (replaced.slots != nullptr) release_storage(replaced);
  return capacity;
}

AccountMap::Table AccountMap::take_spare(std::size_t capacity) noexcept {
  std::size_t state = spare_state_.load(std::memory_order_acquire);
  for (int waits = 0;;) {
    if (state == SPARE_NONE) return {};
    if (state == SPARE_BUSY) {
      // Another thread is preparing a table, most likely this very one, and
      // finishes sooner than a table started afresh here would. It holds no
      // lock of the owner's (see prepare_growth), so it cannot be waiting
      // for this thread.
      if (++waits % 64 == 0) {
        std::this_thread::yield();
      } else {
        spin_pause();
      }
      state = spare_state_.load(std::memory_order_acquire);
      continue;
    }
    if (spare_state_.compare_exchange_weak(state, SPARE_BUSY, std::memory_order_acquire,
                                           std::memory_order_acquire)) {
      break;
    }
  }
  const Table spare{spare_slots_, spare_control_, state};
  spare_state_.store(SPARE_NONE, std::memory_order_release);
  if (spare.capacity == capacity) return spare;
  release_storage(spare);
  return {};
}

void AccountMap::rebuild(std::size_t new_capacity) {
  Table table = take_spare(new_capacity);
  if (table.slots == nullptr) {
    table = allocate(new_capacity, /*fault_in=*/false);
    ++unprepared_growths_;
  }
  const std::size_t new_group_mask = new_capacity / GROUP_SLOTS - 1;
  for (std::size_t slot = 0; slot < capacity_; ++slot) {
    if (control_byte(slot) == 0) continue;
    Slot& old = slots_[slot];
    const std::size_t new_slot = first_empty_slot(table.control, new_group_mask, old.hash);
    new (&table.slots[new_slot]) Slot{old.key, old.hash, std::move(old.account)};
    mark_full(table.control, new_slot, old.hash);
  }
  const std::size_t size = size_;
  release();
  slots_ = table.slots;
  control_ = table.control;
  capacity_ = new_capacity;
  size_ = size;
  control_hint_.store(table.control, std::memory_order_relaxed);
  slots_hint_.store(table.slots, std::memory_order_relaxed);
  group_mask_hint_.store(new_group_mask, std::memory_order_relaxed);
  capacity_hint_.store(new_capacity, std::memory_order_relaxed);
}

void AccountMap::release() {
  if (capacity_ == 0) return;
  for (std::size_t slot = 0; slot < capacity_; ++slot) {
    if (control_byte(slot) != 0) slots_[slot].~Slot();
  }
  release_storage({slots_, control_, capacity_});
  slots_ = nullptr;
  control_ = nullptr;
  capacity_ = 0;
  size_ = 0;
}

void AccountMap::prefetch(std::uint64_t hash) const noexcept {
  const std::uint64_t* const control = control_hint_.load(std::memory_order_relaxed);
  if (control == nullptr) return;
  // The three hints may come from different rebuilds; the addresses are then
  // wrong but harmless (a prefetch never faults), so they are computed as
  // integers rather than as pointers into an array.
  const std::size_t group = first_group(hash, group_mask_hint_.load(std::memory_order_relaxed));
  const auto control_address = reinterpret_cast<std::uintptr_t>(control) + group * sizeof(std::uint64_t);
  const auto slots_address = reinterpret_cast<std::uintptr_t>(slots_hint_.load(std::memory_order_relaxed)) +
                             group * GROUP_SLOTS * sizeof(Slot);
  __builtin_prefetch(reinterpret_cast<const void*>(control_address), /*rw=*/1);
  for (std::size_t slot = 0; slot < GROUP_SLOTS; ++slot) {
    __builtin_prefetch(reinterpret_cast<const void*>(slots_address + slot * sizeof(Slot)), /*rw=*/1);
  }
}

}  // namespace torvel::ledger
