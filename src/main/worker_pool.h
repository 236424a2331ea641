// The process-wide data-parallel pool: one worker thread per logical processor
// available to the process (one if that number cannot be obtained), started
// by its first use. The calling thread hands the whole job over and waits; it
// runs none of the work itself.
//
// Thread-safety: `instance()` and `for_each_range()` may be called from one
// thread at a time (the main thread).
#pragma once

#include <cstddef>
#include <functional>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

namespace torvel::main {

class WorkerPool {
 public:
  // The pool, created on first call; its threads start with the first job.
  static WorkerPool& instance();

  std::size_t worker_count() const { return worker_count_; }

  // Splits [0, count) into contiguous ranges and calls body(begin, end) for
  // each on the workers, as the scheduler sees fit; returns when every range
  // is done. Every range starts at a multiple of `granule` (>= 1) and ends at
  // one or at count, so work done in blocks of granule never sees a block
  // split between two ranges. An exception thrown by a range is carried back
  // and rethrown here. Failing to start the worker threads is a fatal stop
  // (out of memory).
  void for_each_range(std::size_t count, std::size_t granule,
                      const std::function<void(std::size_t begin, std::size_t end)>& body);

 private:
  explicit WorkerPool(std::size_t workers);

  std::size_t worker_count_;
  // The calling thread holds no arena slot, so the scheduler must be allowed
  // one more thread than the workers it is to run.
  oneapi::tbb::global_control parallelism_;
  oneapi::tbb::task_arena arena_;
};

}  // namespace torvel::main
