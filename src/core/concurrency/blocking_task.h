#pragma once

// Runs one piece of blocking work on a worker of a ThreadPool while the
// calling thread waits for it. Whatever escapes the work (an exception of any
// kind) becomes BlockingTaskFailed naming the task's number, so a fault on a
// worker reaches the caller as an ordinary error value and the caller's locks
// unwind normally.

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/concurrency/write_marks.h"
#include "core/error.h"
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

// Runs `work` on a worker of `pool` with `marks` installed as the worker's
// write marks, and blocks until it is done. The work's own result passes
// through unchanged. What `work` captured is released on the worker before the
// caller is woken.
template <class T>
MemResult<T> run_blocking(ThreadPool& pool, WriteMarkChain marks,
                          std::move_only_function<MemResult<T>()> work) {
  using Outcome = std::variant<MemResult<T>, TaskAbort>;
  std::promise<Outcome> promise;
  std::future<Outcome> done = promise.get_future();
  auto submitted = pool.submit(
      [work = std::move(work), promise = std::move(promise), marks = std::move(marks)]() mutable {
        std::optional<Outcome> outcome;
        {
          WriteMarkScope scope(std::move(marks));
          auto run = std::move(work);
          work = nullptr;
          try {
            outcome.emplace(std::in_place_index<0>, run());
          } catch (const std::exception& e) {
            outcome.emplace(std::in_place_index<1>, TaskAbort{std::string(e.what())});
          } catch (...) {
            outcome.emplace(std::in_place_index<1>, TaskAbort{std::nullopt});
          }
        }
        promise.set_value(std::move(*outcome));
      });
  if (!submitted) return std::unexpected(MemError::blocking_task_failed(submitted.error()));
  const std::uint64_t task = *submitted;
  try {
    Outcome outcome = done.get();
    if (auto* aborted = std::get_if<1>(&outcome)) {
      return std::unexpected(MemError::blocking_task_failed(describe_task_abort(task, *aborted)));
    }
    return std::move(std::get<0>(outcome));
  } catch (const std::future_error&) {
    // The promise was destroyed unfulfilled: the task never ran.
    return std::unexpected(MemError::blocking_task_failed(describe_task_cancelled(task)));
  }
}

}  // namespace vostrel
