// The process-wide data-parallel pool: one worker thread per logical processor
// available to the process (one if that number cannot be obtained), started
// by its first job and kept, idle between jobs, until the process exits. The
// calling thread hands the whole job over and waits; it runs none of the
// work itself.
//
// A job is cut into ranges up front (plan_ranges), and the workers claim them
// in index order as they become free, so the partition depends only on the
// job's size and the worker count: a model of the run can replay it exactly.
//
// Thread-safety: `use_worker_count()`, `instance()` and `for_each_range()`
// may be called from one thread at a time (the main thread).
// Invariant: between jobs every worker waits on the pool's condition
// variable; a job is posted to all of them at once and for_each_range
// returns only after each has finished its claiming loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace torvel::main {

class WorkerPool {
 public:
  // The pool, created on first call; its threads start with the first job.
  static WorkerPool& instance();
  // For tools that model other machines: makes the pool that instance()
  // creates have `workers` (>= 1) threads instead of one per processor.
  // Returns false, changing nothing, once the pool exists.
  static bool use_worker_count(std::size_t workers);

  std::size_t worker_count() const { return worker_count_; }

  // Ranges longer than this many granules gain a caller nothing (the
  // runtime verifies at most 8 chunks ahead of the transfer it applies) and
  // leave more work to one worker at the end of a job.
  static constexpr std::size_t MAX_RANGE_GRANULES = 8;
  // The pool aims at this many ranges per worker or more, so that workers
  // finishing early find work until close to the end.
  static constexpr std::size_t MIN_RANGES_PER_WORKER = 16;

  // The ranges for_each_range(count, granule, ...) runs on `workers`
  // threads, in index order: [0, count) cut at multiples of `granule` (>= 1)
  // into pieces of whole granules (the last may end at count) as near equal
  // as the granules allow, each at most MAX_RANGE_GRANULES long and, where
  // the granules suffice, MIN_RANGES_PER_WORKER or more per worker.
  static std::vector<std::pair<std::size_t, std::size_t>> plan_ranges(std::size_t count, std::size_t granule,
                                                                      std::size_t workers);

  // Calls body(begin, end) on the workers for each range of
  // plan_ranges(count, granule, worker_count()); each free worker claims the
  // next range in index order. Returns when every range is done. A range
  // never splits a granule, so work done in blocks of granule never sees a
  // block split between two ranges. An exception thrown by a range is
  // carried back and rethrown here (ranges not yet claimed then do not run).
  // Failing to start the worker threads is a fatal stop (out of memory).
  void for_each_range(std::size_t count, std::size_t granule,
                      const std::function<void(std::size_t begin, std::size_t end)>& body);

 private:
  explicit WorkerPool(std::size_t workers);
  // Tells the workers to stop and joins them (at process exit).
  ~WorkerPool();
  // Starts the threads if they are not running yet; a failure is a fatal
  // stop.
  void start_workers();
  // A worker thread's life: run each posted job's loop once, until stopped.
  void work();

  std::size_t worker_count_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable job_posted_;
  std::condition_variable job_finished_;
  const std::function<void()>* job_loop_ = nullptr;  // guarded by mutex_
  std::uint64_t jobs_posted_ = 0;                    // guarded by mutex_
  std::size_t loops_running_ = 0;                    // guarded by mutex_
  bool stopping_ = false;                            // guarded by mutex_
};

}  // namespace torvel::main
