#include "core/concurrency/blocking_task.h"

#include "support/debug_text.h"

namespace vostrel {

std::string describe_task_abort(std::uint64_t task, const TaskAbort& abort) {
  std::string text = "task " + std::to_string(task);
  if (abort.message) return text + " panicked with message " + debug_quoted(*abort.message);
  return text + " failed without a message";
}

std::string describe_task_cancelled(std::uint64_t task) {
  return "task " + std::to_string(task) + " was cancelled";
}

namespace blocking_detail {

void Completion::publish() noexcept {
  std::lock_guard<std::mutex> lk(mutex_);
  done_ = true;
  done_cv_.notify_one();
}

void Completion::wait() noexcept {
  std::unique_lock<std::mutex> lk(mutex_);
  done_cv_.wait(lk, [&] { return done_; });
}

}  // namespace blocking_detail

}  // namespace vostrel
