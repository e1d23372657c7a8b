#pragma once

// Runs one piece of blocking work on a worker of a ThreadPool while the
// calling thread waits for it. Whatever escapes the work (an exception of any
// kind) becomes BlockingTaskFailed naming the task's number, so a fault on a
// worker reaches the caller as an ordinary error value and the caller's locks
// unwind normally.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/concurrency/write_marks.h"
#include "core/error.h"
#include "support/forced_unwind.h"
#include "support/thread_pool.h"

namespace vostrel {

// How a task ended when it did not return.
struct TaskAbort {
  std::optional<std::string> message;  // the exception's text, when it had one
};

// "task 17 panicked with message \"boom\"", "task 17 failed without a message".
std::string describe_task_abort(std::uint64_t task, const TaskAbort& abort);
// "task 17 was cancelled": the task was dropped without being run.
std::string describe_task_cancelled(std::uint64_t task);

// Work the calling thread may do while it waits for its task: taking over
// results the task has handed out so far, say.
class WhileWaiting {
 public:
  // Called now and then while the caller polls; returns whether it did
  // anything (the caller then goes on polling rather than going to sleep).
  // Not called once the caller sleeps or after the task is done.
  virtual bool poll() noexcept = 0;

 protected:
  ~WhileWaiting() = default;
};

namespace blocking_detail {

// The signal from a worker to the one thread waiting for its task. Lives with
// the waiting thread, which may free it as soon as wait() returns; publish()
// touches nothing of it once the waiter can return.
//
// The waiter first polls for a short while (see spin_wait.h), since most
// tasks are short; only if the task takes longer does it sleep on the
// condition variable.
class Completion {
 public:
  // Worker side, called once. Everything written before it is visible to the
  // waiter after wait().
  void publish() noexcept;
  // Waiting side, called once: returns after publish() has been called.
  // While polling, `meanwhile` (when given) is polled too.
  void wait(WhileWaiting* meanwhile = nullptr) noexcept;

 private:
  // Polls (and polls `meanwhile`) until published (true) or until the
  // polling budget passes without anything done meanwhile (false).
  bool poll_until_published(WhileWaiting* meanwhile) noexcept;

  enum : std::uint32_t {
    kPending,   // not published; the waiter has not gone to sleep
    kSleeping,  // not published; the waiter sleeps on woken_
    kDone,      // published while the waiter was polling
    kWoken,     // published and the sleeping waiter told
  };
  std::atomic<std::uint32_t> state_{kPending};
  std::mutex mutex_;
  std::condition_variable woken_;
};

// What the worker runs, type-erased so that the pool's task holds one pointer
// (small enough for the task not to allocate).
class JobBase {
 public:
  // Not noexcept: a thread ended by force (pthread_exit) unwinds through it.
  virtual void run() = 0;
  // The task was destroyed without being run.
  virtual void cancel() noexcept = 0;

 protected:
  ~JobBase() = default;
};

// The pool's task: runs the job, or cancels it if dropped unrun.
class Handoff {
 public:
  explicit Handoff(JobBase* job) noexcept : job_(job) {}
  Handoff(Handoff&& other) noexcept : job_(std::exchange(other.job_, nullptr)) {}
  Handoff& operator=(Handoff&&) = delete;
  ~Handoff() {
    if (job_) job_->cancel();
  }
  void operator()() { std::exchange(job_, nullptr)->run(); }

 private:
  JobBase* job_;
};

// One call of run_blocking: the work, the marks to run it under and the
// outcome, all on the calling thread's stack.
template <class T, class Work>
class Job final : public JobBase {
 public:
  using Outcome = std::variant<MemResult<T>, TaskAbort>;

  template <class W>
  Job(W&& work, WriteMarkChain marks) : work_(std::forward<W>(work)), marks_(std::move(marks)) {}

  void run() override {
    {
      WriteMarkScope scope(std::move(marks_));
      run_work();
      // What the work captured is released here, on the worker, before the
      // caller is told.
      work_.reset();
    }
    done_.publish();
  }

  void cancel() noexcept override {
    work_.reset();
    marks_.reset();
    done_.publish();
  }

  void wait(WhileWaiting* meanwhile) noexcept { done_.wait(meanwhile); }
  // Empty when the task was cancelled.
  std::optional<Outcome>& outcome() { return outcome_; }

 private:
  VOSTREL_CATCHES_FORCED_UNWIND void run_work() {
    try {
      outcome_.emplace(std::in_place_index<0>, (*work_)());
    } catch (const abi::__forced_unwind&) {
      // The thread is being ended (only the interpreter does that, while the
      // process ends): it must unwind, and its caller waits for good.
      throw;
    } catch (const std::exception& e) {
      abort_with(e.what());
    } catch (...) {
      abort_with(nullptr);
    }
  }

  void abort_with(const char* message) noexcept {
    try {
      if (message) {
        outcome_.emplace(std::in_place_index<1>, TaskAbort{std::string(message)});
        return;
      }
    } catch (...) {
      // No memory for the message: report the failure without it.
    }
    outcome_.emplace(std::in_place_index<1>, TaskAbort{std::nullopt});
  }

  std::optional<Work> work_;
  WriteMarkChain marks_;
  std::optional<Outcome> outcome_;
  Completion done_;
};

}  // namespace blocking_detail

// Runs `work` (callable with no arguments, returning something convertible to
// MemResult<T>) on a worker of `pool` with `marks` installed as the worker's
// write marks, and blocks until it is done. The work's own result passes
// through unchanged. What `work` captured is released on the worker before the
// caller is woken. Never runs `work` on the calling thread. While it polls for
// the outcome, the calling thread also polls `meanwhile` (when given).
template <class T, class Work>
MemResult<T> run_blocking_while(ThreadPool& pool, WriteMarkChain marks, WhileWaiting* meanwhile,
                                Work&& work) {
  blocking_detail::Job<T, std::decay_t<Work>> job(std::forward<Work>(work), std::move(marks));
  auto submitted = pool.submit(blocking_detail::Handoff(&job));
  if (!submitted) return std::unexpected(MemError::blocking_task_failed(submitted.error()));
  const std::uint64_t task = *submitted;
  job.wait(meanwhile);
  auto& outcome = job.outcome();
  if (!outcome) {
    return std::unexpected(MemError::blocking_task_failed(describe_task_cancelled(task)));
  }
  if (auto* aborted = std::get_if<1>(&*outcome)) {
    return std::unexpected(MemError::blocking_task_failed(describe_task_abort(task, *aborted)));
  }
  return std::move(std::get<0>(*outcome));
}

template <class T, class Work>
MemResult<T> run_blocking(ThreadPool& pool, WriteMarkChain marks, Work&& work) {
  return run_blocking_while<T>(pool, std::move(marks), nullptr, std::forward<Work>(work));
}

}  // namespace vostrel
