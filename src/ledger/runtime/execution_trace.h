// Hooks through which a tool times the steps of Runtime::process_batch, to
// model the run on machines with other worker counts. The program passes no
// tracer, and without one the runtime reads no clock.
//
// Thread-safety: the runtime calls a tracer from every worker at once, each
// call about the calling worker's own steps; an implementation keeps its
// records per thread or synchronises itself. The calls happen inside the
// timed work, so they should only store what they are given.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>

#include "ledger/transaction/transaction.h"

namespace torvel::ledger {

using TraceClock = std::chrono::steady_clock;

// One chunk verified: its transfers' messages built and keys hashed from
// `start` to `verify_start`, then the batch verifier until `end`.
struct ChunkTrace {
  std::span<const Transaction> transactions;
  TraceClock::time_point start, verify_start, end;
};

// One verified transfer applied.
struct TransferTrace {
  const Transaction* transaction = nullptr;
  std::size_t sender_shard = 0, recipient_shard = 0;
  // The first attempt to apply it; the start of the attempt that took the
  // locks (after the maps' growth preparation, done before locking); all
  // locks held; all released.
  TraceClock::time_point begin, prepared, locked, released;
  // Attempts whose locks were busy and after which a chunk was verified
  // ahead instead of waiting.
  unsigned failed_tries = 0;
  // The capacity of a table the attempts prepared for a map's next growth
  // step (outside the locks, before `prepared`), else 0.
  std::size_t prepared_table = 0;
  // The new table capacity of a shard's map that grew while the locks were
  // held, else 0.
  std::size_t sender_grew_to = 0, recipient_grew_to = 0;
};

class ExecutionTracer {
 public:
  virtual ~ExecutionTracer() = default;
  // A process_batch call over `transactions` ran from `start` to `end`.
  virtual void batch_processed(std::span<const Transaction> transactions, TraceClock::time_point start,
                               TraceClock::time_point end) = 0;
  virtual void chunk_verified(const ChunkTrace& chunk) = 0;
  virtual void transfer_applied(const TransferTrace& transfer) = 0;
};

}  // namespace torvel::ledger
