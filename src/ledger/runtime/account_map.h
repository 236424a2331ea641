// The map of one shard: 32-byte account keys to stored accounts, by open
// addressing. Written for the runtime's access pattern: a transfer's keys
// are hashed once, before any lock is taken (the owner hashes; every
// operation takes the hash along with the key), and the lines a lookup will
// read can be fetched ahead of time (prefetch), so that the misses of many
// upcoming transfers overlap instead of each stalling under a shard lock.
//
// Layout: a table of capacity slots (a power of two, at least GROUP_SLOTS)
// in groups of GROUP_SLOTS, one 64-byte slot per entry (key, its hash,
// account; a stress run's shard table of 32,768 slots is one 2 MiB huge
// page), and apart from them one control byte per slot, so that a group's
// control bytes are one 8-byte word: 0 for an empty slot, 0x80 | 7 low hash bits for
// a full one. A key's probe starts at group (hash >> 7) & (groups - 1) and
// walks the groups in order. The map is filled to at most 7/8 of its
// capacity; the insertion that would pass that rebuilds it GROWTH_FACTOR
// times larger (moving entries with their stored hashes, no rehashing), and
// a table whose slots get a huge-page mapping of their own
// (table_allocator.h) at least one whole huge page of slots, which that
// mapping takes either way.
//
// Growth in two halves: the dear half of a growth step is getting the next
// table (allocating it, faulting its pages in, clearing its control words),
// the cheap half moving the entries into it. The owner holds its exclusive
// lock across the second half only: once insertions have brought the map
// near its growth point (PREPARE_AHEAD), a caller about to take the lock for an
// insertion calls prepare_growth, which builds the next table without the
// lock and leaves it as the map's spare; the insertion that reaches the
// growth point moves the entries into the spare. A spare that does not fit
// (made from stale hints, or never made) is released and the step gets its
// table under the lock, as if nothing had been prepared.
//
// Thread-safety: none of its own. The owner's lock must guard every
// operation except prefetch, prepare_growth, prepare_table and
// prepared_capacity, which read only atomic hints about the table that may
// be stale, and hand the spare over through an atomic state word, so they
// need no lock and may run concurrently with anything but destruction.
//
// Invariants: no table until the first insertion (a spare may be prepared
// before it); size() <= 7/8 of capacity(); entries are never erased, so a probe for an absent key
// ends at the first group with an empty slot; every slot holds the hash of
// its key as its owner hashes it; at most one spare table, whose control
// words are all zero and whose slots hold no entry.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "ledger/runtime/account.h"

namespace torvel::ledger {

class AccountMap {
 public:
  // Slots per group: one 8-byte control word.
  static constexpr std::size_t GROUP_SLOTS = 8;
  // How many insertions before its growth point a large map prepares the
  // next table. Enough for the preparation to finish first while many
  // threads insert, yet few next to a large table's entries: the next table
  // is GROWTH_FACTOR times larger, and one prepared for a growth that never
  // comes costs all that memory and its faults for nothing.
  static constexpr std::size_t PREPARE_AHEAD = 1024;
  // How much larger each rebuild makes the table: a rebuild moves every
  // entry while the owner's exclusive lock is held and faults a fresh table
  // in, so a few large steps cost less than many doublings, at the price of
  // a table up to this many times larger than its entries need.
  static constexpr std::size_t GROWTH_FACTOR = 8;

  struct alignas(64) Slot {
    Address key;
    std::uint64_t hash;
    StoredAccount account;
  };
  static_assert(sizeof(StoredAccount) == 24 && sizeof(Slot) == 64, "a slot is one cache line");

  // An empty map with no table and no spare.
  AccountMap() = default;
  ~AccountMap();
  AccountMap(const AccountMap&) = delete;
  AccountMap& operator=(const AccountMap&) = delete;

  // The account stored under `key`, or null. `hash` is the owner's hash of
  // `key`, the same for every operation on that key. Valid until the next
  // insertion.
  StoredAccount* find(const Address& key, std::uint64_t hash);
  const StoredAccount* find(const Address& key, std::uint64_t hash) const;

  // Stores `account` under `key` unless an account is there already.
  // Returns the stored account either way and whether it was inserted. May
  // rebuild the table, which moves every entry.
  std::pair<StoredAccount*, bool> try_emplace(const Address& key, std::uint64_t hash, StoredAccount account);

  // Stores `account` under `key`, replacing any account there.
  void insert_or_assign(const Address& key, std::uint64_t hash, StoredAccount account);

  // Asks the processor to start loading the control word and slots a
  // lookup of `hash` will read first. Only a hint: reads nothing of the
  // map's contents and may run without the lock, concurrently with any
  // operation.
  void prefetch(std::uint64_t hash) const noexcept;

  // Prepares the next growth step's table when the map has come within
  // PREPARE_AHEAD insertions of its growth point, or half way to it for a
  // small table (judged from hints that may be stale), and no table of that
  // size is prepared or being prepared. Does nothing otherwise, so it
  // is cheap to call before every insertion. Must not be called under the
  // owner's lock: it can take as long as faulting a whole table in, and a
  // growth step under the lock waits for a preparation under way rather
  // than allocating a second table. Running out of memory prepares nothing
  // (the growth step then fails as it would have without it). Returns the
  // capacity of the table this call prepared, or 0.
  std::size_t prepare_growth() noexcept {
    const std::size_t capacity = capacity_hint_.load(std::memory_order_relaxed);
    if (size_hint_.load(std::memory_order_relaxed) < prepare_from(capacity)) return 0;
    return prepare_next_table(capacity);
  }
  // Makes a spare table of `capacity` slots (a power of two, at least
  // GROUP_SLOTS) outside the lock, unless a spare at least that large is
  // ready or another thread is preparing one; a smaller spare is replaced
  // and released. Of two threads preparing at once, one does the work and
  // the other returns at once. The next growth step moves into the spare
  // only if it has exactly the capacity that step needs. Returns `capacity`
  // when this call prepared the table, else 0.
  std::size_t prepare_table(std::size_t capacity) noexcept;
  // The capacity of the spare table ready for the next growth step, or 0.
  std::size_t prepared_capacity() const noexcept {
    const std::size_t state = spare_state_.load(std::memory_order_acquire);
    return state == SPARE_BUSY ? 0 : state;
  }

  std::size_t size() const { return size_; }
  // The number of slots in the table (0 before the first insertion).
  std::size_t capacity() const { return capacity_; }
  // The bytes of the slots and control words at `capacity` slots, and the
  // memory they take as allocated (a large slot array in whole huge pages).
  static std::size_t table_bytes(std::size_t capacity);
  static std::size_t table_footprint(std::size_t capacity);
  // How many growth steps found no fitting spare and allocated their table
  // themselves, under the owner's lock.
  std::size_t unprepared_growths() const { return unprepared_growths_; }

  // Calls visit(key, account) once for every entry, in table order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t slot = 0; slot < capacity_; ++slot) {
      if (control_byte(slot) != 0) visit(slots_[slot].key, slots_[slot].account);
    }
  }

 private:
  // Where a probe for (key, hash) ended: the slot holding the key, or the
  // first empty slot of its probe sequence (found false; slot meaningless
  // when there is no table yet).
  struct ProbeEnd {
    std::size_t slot;
    bool found;
  };

  // A table's storage: `capacity` slots and one control word per group.
  struct Table {
    Slot* slots = nullptr;
    std::uint64_t* control = nullptr;
    std::size_t capacity = 0;
  };
  // The spare's state word: no spare, a thread is making or taking it (the
  // spare fields belong to that thread), or the capacity of the ready spare.
  static constexpr std::size_t SPARE_NONE = 0;
  static constexpr std::size_t SPARE_BUSY = 1;

  // The number of entries a table of `capacity` slots may hold: 7/8 of it.
  static constexpr std::size_t growth_limit(std::size_t capacity) { return capacity - capacity / 8; }
  // The size from which prepare_growth prepares the table that follows one
  // of `capacity` slots.
  static constexpr std::size_t prepare_from(std::size_t capacity) {
    const std::size_t limit = growth_limit(capacity);
    return limit - std::min(limit / 2, PREPARE_AHEAD);
  }
  // A new table with every control word zero; with `fault_in`, every page
  // of its slots written once, so that moving entries in takes no faults.
  static Table allocate(std::size_t capacity, bool fault_in);
  // Releases a table's storage; destroys no entry.
  static void release_storage(const Table& table) noexcept;
  // prepare_growth's slow half: prepares the table that follows one of
  // `capacity` slots, returning as prepare_table does.
  std::size_t prepare_next_table(std::size_t capacity) noexcept;
  // Takes the spare for a growth step to a table of `capacity` slots,
  // waiting for a preparation under way; returns it if it has that
  // capacity, else releases it and returns an empty Table.
  Table take_spare(std::size_t capacity) noexcept;

  ProbeEnd probe(const Address& key, std::uint64_t hash) const;
  // Stores an absent key into `probe_end`, the empty slot its probe ended
  // on, or, when the table is full and is rebuilt first, into the first
  // empty slot of its probe in the new table; returns the slot's account.
  StoredAccount* insert_absent(const Address& key, std::uint64_t hash, StoredAccount account,
                               std::size_t probe_end);
  // The capacity of the table that follows one of `capacity` slots.
  static std::size_t next_capacity(std::size_t capacity);
  // Rebuilds the table at `new_capacity` slots, moving every entry: into
  // the spare when it has that capacity, else into a table allocated here.
  void rebuild(std::size_t new_capacity);
  // Destroys every entry and releases the table (not the spare).
  void release();

  std::uint8_t control_byte(std::size_t slot) const {
    return static_cast<std::uint8_t>(control_[slot / GROUP_SLOTS] >> (8 * (slot % GROUP_SLOTS)));
  }

  Slot* slots_ = nullptr;
  std::uint64_t* control_ = nullptr;  // one word per group
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  // The control words and group mask as of the last rebuild, for prefetch
  // alone (read without the owner's lock, so atomic).
  std::atomic<const std::uint64_t*> control_hint_{nullptr};
  std::atomic<const Slot*> slots_hint_{nullptr};
  std::atomic<std::size_t> group_mask_hint_{0};
  // size_ and capacity_ for prepare_growth, read without the owner's lock.
  std::atomic<std::size_t> size_hint_{0};
  std::atomic<std::size_t> capacity_hint_{0};
  std::size_t unprepared_growths_ = 0;
  // The spare table: spare_state_ says whether there is one and who may
  // touch the two fields below (see SPARE_NONE, SPARE_BUSY).
  std::atomic<std::size_t> spare_state_{SPARE_NONE};
  Slot* spare_slots_ = nullptr;
  std::uint64_t* spare_control_ = nullptr;
};

}  // namespace torvel::ledger
