#pragma once

// A pool of blocking worker threads that grows on demand: a task never waits
// for a free worker behind a task that is itself waiting (for example a read
// made from inside an oracle callback, which blocks its worker until the read's
// own task has run). Idle workers sleep on a condition variable, linger for a
// keep-alive period and then exit; the pool never shuts down on its own. One
// idle worker at a time polls the queue for a short while before it sleeps
// (see spin_wait.h), so a caller's next task usually starts without a wake-up.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "support/result.h"

namespace vostrel {

class ThreadPool {
 public:
  struct Options {
    // Beyond this many workers, tasks queue until a worker is free.
    std::size_t max_threads = 512;
    // How long an idle worker waits for a task before it exits.
    std::chrono::milliseconds keep_alive{10'000};
  };

  using Task = std::move_only_function<void()>;

  ThreadPool();
  explicit ThreadPool(Options options);
  // Pools used by the binding live for the whole process and are never
  // destroyed. Destroying one runs every queued task, then waits for all
  // workers to exit.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `task`, waking an idle worker or starting a new one when none is
  // idle (up to the cap). Returns the task's number, unique among all tasks
  // of the process. Fails, without queueing the task, only when the pool has
  // no worker and none can be started; the message is the system's reason.
  // A task should not throw: an exception escaping it is swallowed so the
  // worker survives, and nobody learns of it. A worker ended by force
  // (pthread_exit inside the task) unwinds and is gone; the pool still
  // counts it, and starts other workers for later tasks.
  TextResult<std::uint64_t> submit(Task task);

  // Diagnostics: snapshots that may be stale by the time they are read.
  std::size_t thread_count() const;
  std::size_t idle_count() const;

 private:
  void worker_loop();

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;      // a task was queued, or the pool is stopping
  std::condition_variable all_done_;  // the last worker exited
  // queue_.size(), readable without the lock by a polling worker
  std::atomic<std::size_t> queued_{0};
  // guarded by mutex_
  std::deque<Task> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;     // workers polling or waiting on wake_
  std::size_t polling_ = 0;  // idle workers polling queued_ (not asleep on wake_)
  bool stopping_ = false;
};

}  // namespace vostrel
