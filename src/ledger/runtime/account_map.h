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
// Thread-safety: none of its own. The owner's lock must guard every
// operation except prefetch, which reads only a hint about the table that
// may be stale and so needs no lock.
//
// Invariants: no table until the first insertion; size() <= 7/8 of
// capacity(); entries are never erased, so a probe for an absent key ends
// at the first group with an empty slot; every slot holds the hash of its
// key as its owner hashes it.
#pragma once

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

  // An empty map with no table.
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

  std::size_t size() const { return size_; }
  // The number of slots in the table (0 before the first insertion).
  std::size_t capacity() const { return capacity_; }
  // The bytes of the slots and control words at `capacity` slots, and the
  // memory they take as allocated (a large slot array in whole huge pages).
  static std::size_t table_bytes(std::size_t capacity);
  static std::size_t table_footprint(std::size_t capacity);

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

  ProbeEnd probe(const Address& key, std::uint64_t hash) const;
  // Stores an absent key into `probe_end`, the empty slot its probe ended
  // on, or, when the table is full and is rebuilt first, into the first
  // empty slot of its probe in the new table; returns the slot's account.
  StoredAccount* insert_absent(const Address& key, std::uint64_t hash, StoredAccount account,
                               std::size_t probe_end);
  // The capacity of the table that follows one of `capacity` slots.
  static std::size_t next_capacity(std::size_t capacity);
  // Rebuilds the table at `new_capacity` slots, moving every entry.
  void rebuild(std::size_t new_capacity);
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
};

}  // namespace torvel::ledger
