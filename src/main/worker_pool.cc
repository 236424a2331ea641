#include "main/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <oneapi/tbb/info.h>

#include "support/fatal.h"

namespace torvel::main {

namespace {
// The worker count use_worker_count asked for, 0 for one per processor; and
// whether instance() has made the pool.
std::size_t requested_workers = 0;
bool pool_made = false;

std::size_t divide_rounding_up(std::size_t dividend, std::size_t divisor) {
  return dividend / divisor + (dividend % divisor != 0 ? 1 : 0);
}
}  // namespace

WorkerPool& WorkerPool::instance() {
  // default_concurrency counts the processors in this process's affinity mask.
  static WorkerPool pool([] {
    pool_made = true;
    return requested_workers != 0 ? requested_workers
                                  : static_cast<std::size_t>(std::max(1, oneapi::tbb::info::default_concurrency()));
  }());
  return pool;
}

bool WorkerPool::use_worker_count(std::size_t workers) {
  if (pool_made || workers == 0) return false;
  requested_workers = workers;
  return true;
}

std::vector<std::pair<std::size_t, std::size_t>> WorkerPool::plan_ranges(std::size_t count, std::size_t granule,
                                                                        std::size_t workers) {
  if (granule == 0) throw std::invalid_argument("plan_ranges: granule must be at least 1");
  const std::size_t granules = divide_rounding_up(count, granule);
  const std::size_t wanted_ranges = std::max<std::size_t>(1, workers) * MIN_RANGES_PER_WORKER;
  const std::size_t range_granules = std::clamp<std::size_t>(granules / wanted_ranges, 1, MAX_RANGE_GRANULES);
  const std::size_t ranges = divide_rounding_up(granules, range_granules);
  std::vector<std::pair<std::size_t, std::size_t>> plan;
  plan.reserve(ranges);
  for (std::size_t k = 0; k < ranges; ++k) {
    // Granule boundaries k * granules / ranges spread the remainder evenly.
    const std::size_t begin = k * granules / ranges * granule;
    const std::size_t end = std::min(count, (k + 1) * granules / ranges * granule);
    plan.emplace_back(begin, end);
  }
  return plan;
}

WorkerPool::WorkerPool(std::size_t workers)
    : worker_count_(workers),
      parallelism_(oneapi::tbb::global_control::max_allowed_parallelism, workers + 1),
      arena_(static_cast<int>(workers), /*reserved_for_masters=*/0) {}

void WorkerPool::for_each_range(std::size_t count, std::size_t granule,
                                const std::function<void(std::size_t, std::size_t)>& body) {
  const std::vector<std::pair<std::size_t, std::size_t>> plan = plan_ranges(count, granule, worker_count_);
  // Shared with the loops, so it outlives whichever side finishes last.
  struct Job {
    std::atomic<std::size_t> next_range{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t loops_running = 0;  // guarded by mutex
    std::exception_ptr fault;       // guarded by mutex; the first one thrown
  };
  const auto job = std::make_shared<Job>();
  job->loops_running = worker_count_;
  // One claiming loop per worker, each its own task: whichever worker is
  // free takes the next range, until the plan is used up. A range that
  // throws ends the other loops at their next claim.
  const auto loop = [job, &plan, &body] {
    std::exception_ptr fault;
    try {
      for (;;) {
        const std::size_t claimed = job->next_range.fetch_add(1, std::memory_order_relaxed);
        if (claimed >= plan.size()) break;
        body(plan[claimed].first, plan[claimed].second);
      }
    } catch (...) {
      fault = std::current_exception();
      job->next_range.store(plan.size(), std::memory_order_relaxed);
    }
    bool last = false;
    {
      std::lock_guard lock(job->mutex);
      if (fault && !job->fault) job->fault = fault;
      last = --job->loops_running == 0;
    }
    if (last) job->finished.notify_one();
  };
  // enqueue, unlike execute, does not make the caller join the arena: only
  // the pool's own workers run the loops while this thread waits.
  try {
    for (std::size_t worker = 0; worker < worker_count_; ++worker) arena_.enqueue(loop);
  } catch (const std::exception& fault) {
    // Starting the worker threads failed (no memory for a stack or a task)
    // after loops were queued: a worker that did start may be running one,
    // so unwinding would free what it reads. End here instead.
    fatal(FatalKind::out_of_memory, "out of memory: cannot start the worker threads", fault.what());
  }
  std::unique_lock lock(job->mutex);
  job->finished.wait(lock, [&] { return job->loops_running == 0; });
  if (job->fault) std::rethrow_exception(job->fault);
}

}  // namespace torvel::main
