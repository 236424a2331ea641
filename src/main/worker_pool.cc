#include "main/worker_pool.h"

#include <algorithm>
#include <exception>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include "support/fatal.h"

namespace torvel::main {

WorkerPool& WorkerPool::instance() {
  // default_concurrency counts the processors in this process's affinity mask.
  static WorkerPool pool(static_cast<std::size_t>(std::max(1, oneapi::tbb::info::default_concurrency())));
  return pool;
}

WorkerPool::WorkerPool(std::size_t workers)
    : worker_count_(workers),
      parallelism_(oneapi::tbb::global_control::max_allowed_parallelism, workers + 1),
      arena_(static_cast<int>(workers), /*reserved_for_masters=*/0) {}

void WorkerPool::for_each_range(std::size_t count, std::size_t granule,
                                const std::function<void(std::size_t, std::size_t)>& body) {
  if (granule == 0) throw std::invalid_argument("for_each_range: granule must be at least 1");
  const std::size_t blocks = count / granule + (count % granule != 0 ? 1 : 0);
  // Shared with the job, so it outlives whichever side finishes last.
  struct Job {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;                // guarded by mutex
    std::exception_ptr fault;         // guarded by mutex
  };
  const auto job = std::make_shared<Job>();
  const auto run = [job, count, granule, blocks, &body] {
    std::exception_ptr fault;
    try {
      // The scheduler splits whole blocks; each range maps back to indices.
      oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, blocks),
                                [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                                  body(range.begin() * granule, std::min(range.end() * granule, count));
                                });
    } catch (...) {
      fault = std::current_exception();
    }
    {
      std::lock_guard lock(job->mutex);
      job->fault = fault;
      job->done = true;
    }
    job->finished.notify_one();
  };
  // enqueue, unlike execute, does not make the caller join the arena: only the
  // pool's own workers pick the job up while this thread waits.
  try {
    arena_.enqueue(run);
  } catch (const std::exception& fault) {
    // Starting the worker threads failed (no memory for a stack or a task)
    // after the job was queued: a worker that did start may be running it,
    // so unwinding would free what it reads. End here instead.
    fatal(FatalKind::out_of_memory, "out of memory: cannot start the worker threads", fault.what());
  }
  std::unique_lock lock(job->mutex);
  job->finished.wait(lock, [&] { return job->done; });
  if (job->fault) std::rethrow_exception(job->fault);
}

}  // namespace torvel::main
