#include "support/thread_pool.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "support/forced_unwind.h"
#include "support/spin_wait.h"

namespace vostrel {

namespace {

// Idle workers polling the queue at once (see spin_wait.h). One is enough to
// take the next task quickly; more would only compete for the cores with the
// threads doing work.
constexpr std::size_t kMaxPolling = 1;

// Task numbers are drawn from one counter for the whole process, so a number
// names one task even across pools.
std::atomic<std::uint64_t> g_next_task_number{1};

VOSTREL_CATCHES_FORCED_UNWIND void run_task(ThreadPool::Task& task) {
  try {
    task();
  } catch (const abi::__forced_unwind&) {
    // The thread is being ended (pthread_exit): it must unwind.
    throw;
  } catch (...) {
    // Tasks report their own failures; see submit().
  }
}

}  // namespace

ThreadPool::ThreadPool() : ThreadPool(Options{}) {}

ThreadPool::ThreadPool(Options options) : options_(options) {}

ThreadPool::~ThreadPool() {
  std::unique_lock<std::mutex> lk(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lk, [&] { return threads_ == 0; });
}

TextResult<std::uint64_t> ThreadPool::submit(Task task) {
  const std::uint64_t number = g_next_task_number.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lk(mutex_);
  queue_.push_back(std::move(task));
  queued_.store(queue_.size(), std::memory_order_relaxed);
  // Idle workers each take one queued task; start a worker for the rest. A
  // polling worker finds its task without being woken: it looks at the queue
  // under the lock before it goes to sleep.
  if (queue_.size() <= polling_) return number;
  if (queue_.size() <= idle_) {
    wake_.notify_one();
    return number;
  }
  if (threads_ >= options_.max_threads) return number;
  try {
    std::thread worker([this] { worker_loop(); });
    worker.detach();
    ++threads_;
  } catch (const std::system_error& e) {
    // A pool that still has workers runs the task once one of them is free.
    if (threads_ == 0) {
      queue_.pop_back();
      queued_.store(queue_.size(), std::memory_order_relaxed);
      return fail(std::string("no blocking worker could be started: ") + e.what());
    }
  }
  return number;
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return threads_;
}

std::size_t ThreadPool::idle_count() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return idle_;
}

void ThreadPool::worker_loop() {
  std::unique_lock<std::mutex> lk(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      if (polling_ < kMaxPolling) {
        ++polling_;
        lk.unlock();
        spin_until([&] { return queued_.load(std::memory_order_relaxed) != 0; },
                   kHandoffPollBudget);
        lk.lock();
        --polling_;
        if (!queue_.empty() || stopping_) {
          --idle_;
          continue;
        }
      }
      const bool woken = wake_.wait_for(lk, options_.keep_alive,
                                        [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken) break;  // idle for the whole keep-alive: leave
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_relaxed);
    lk.unlock();
    {
      const ActiveHere running;
      run_task(task);
    }
    task = nullptr;  // release what the task captured before taking the lock again
    lk.lock();
  }
  --threads_;
  if (threads_ == 0) all_done_.notify_all();
  // Nothing of `this` is touched once the lock is released: the destructor
  // may be waiting to free it.
}

}  // namespace vostrel
