#pragma once

// A pool of blocking worker threads that grows on demand: a task never waits
// for a free worker behind a task that is itself waiting (for example a read
// made from inside an oracle callback). Idle workers linger for a keep-alive
// period and then exit; the pool never shuts down on its own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace vostrel {

class ThreadPool {
 public:
  struct Options {
    std::size_t max_threads = 512;
    std::chrono::milliseconds keep_alive{10'000};
  };

  ThreadPool();
  explicit ThreadPool(Options options);
  // Pools used by the binding live for the whole process and are never
  // destroyed; destroying one waits for queued tasks to finish.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `task`, starting a new worker when none is idle (up to the cap).
  // Returns the task's number, unique among this process's tasks.
  // Fails (returns a message) only when no worker can be started at all.
  std::uint64_t submit(std::function<void()> task);

  std::size_t thread_count() const;

 private:
  void worker_loop();

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vostrel
