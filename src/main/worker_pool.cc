#include "main/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>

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

// The processors in this process's affinity mask; where the mask cannot be
// read, the processors online; 1 where neither is known.
std::size_t available_processors() {
  constexpr int MAX_PROCESSORS = 8192;
  const std::size_t set_size = CPU_ALLOC_SIZE(MAX_PROCESSORS);
  const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(MAX_PROCESSORS), [](cpu_set_t* s) {
    CPU_FREE(s);
  });
  if (set && sched_getaffinity(0, set_size, set.get()) == 0) {
    const int count = CPU_COUNT_S(set_size, set.get());
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}
}  // namespace

WorkerPool& WorkerPool::instance() {
  static WorkerPool pool([] {
    pool_made = true;
    return requested_workers != 0 ? requested_workers : available_processors();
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

WorkerPool::WorkerPool(std::size_t workers) : worker_count_(workers) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  job_posted_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::start_workers() {
  if (!threads_.empty()) return;
  try {
    threads_.reserve(worker_count_);
    for (std::size_t worker = 0; worker < worker_count_; ++worker) threads_.emplace_back([this] { work(); });
  } catch (const std::exception& fault) {
    // The threads that did start wait for a job that will never come; the
    // process ends here.
    fatal(FatalKind::out_of_memory, "out of memory: cannot start the worker threads", fault.what());
  }
}

void WorkerPool::work() {
  std::uint64_t jobs_run = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    job_posted_.wait(lock, [&] { return stopping_ || jobs_posted_ != jobs_run; });
    if (stopping_) return;
    jobs_run = jobs_posted_;
    const std::function<void()>& loop = *job_loop_;
    lock.unlock();
    loop();
    lock.lock();
    if (--loops_running_ == 0) job_finished_.notify_one();
  }
}

void WorkerPool::for_each_range(std::size_t count, std::size_t granule,
                                const std::function<void(std::size_t, std::size_t)>& body) {
  const std::vector<std::pair<std::size_t, std::size_t>> plan = plan_ranges(count, granule, worker_count_);
  std::atomic<std::size_t> next_range{0};
  std::exception_ptr fault;  // guarded by mutex_; the first one thrown
  // Every worker runs this claiming loop once: whichever worker is free
  // takes the next range, until the plan is used up. A range that throws
  // ends the other loops at their next claim.
  const std::function<void()> loop = [&] {
    try {
      for (;;) {
        const std::size_t claimed = next_range.fetch_add(1, std::memory_order_relaxed);
        if (claimed >= plan.size()) break;
        body(plan[claimed].first, plan[claimed].second);
      }
    } catch (...) {
      next_range.store(plan.size(), std::memory_order_relaxed);
      std::lock_guard lock(mutex_);
      if (!fault) fault = std::current_exception();
    }
  };
  start_workers();
  {
    std::unique_lock lock(mutex_);
    job_loop_ = &loop;
    loops_running_ = worker_count_;
    ++jobs_posted_;
    job_posted_.notify_all();
    // The workers' writes happen before their last decrement, which this
    // wait observes under the same mutex.
    job_finished_.wait(lock, [&] { return loops_running_ == 0; });
    job_loop_ = nullptr;
  }
  if (fault) std::rethrow_exception(fault);
}

}  // namespace torvel::main
