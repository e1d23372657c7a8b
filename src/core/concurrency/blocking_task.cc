#include "core/concurrency/blocking_task.h"

#include "support/debug_text.h"
#include "support/spin_wait.h"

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
  // A waiter that has not gone to sleep sees kDone and returns; from then on
  // *this may be gone, so nothing of it is touched after the exchange.
  if (state_.exchange(kDone, std::memory_order_acq_rel) != kSleeping) return;
  // A sleeping waiter returns only once it sees kWoken under the mutex, so
  // it cannot free *this before the mutex is released here.
  std::lock_guard<std::mutex> lk(mutex_);
  state_.store(kWoken, std::memory_order_relaxed);
  woken_.notify_one();
}

bool Completion::poll_until_published(WhileWaiting* meanwhile) noexcept {
  for (;;) {
    bool worked = false;
    const bool stopped = spin_until(
        [&] {
          if (state_.load(std::memory_order_acquire) == kDone) return true;
          worked = meanwhile != nullptr && meanwhile->poll();
          return worked;
        },
        kHandoffPollBudget);
    if (!stopped) return false;
    // Work done meanwhile starts the budget afresh: the task is evidently
    // still making progress.
    if (!worked) return true;
  }
}

void Completion::wait(WhileWaiting* meanwhile) noexcept {
  bool published = false;
  {
    const CallerPollingPlace place;
    published = place.granted() && poll_until_published(meanwhile);
  }
  if (published) return;
  std::unique_lock<std::mutex> lk(mutex_);
  std::uint32_t expected = kPending;
  if (!state_.compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel)) {
    return;  // published in the meantime (kDone): the worker is done with *this
  }
  woken_.wait(lk, [&] { return state_.load(std::memory_order_relaxed) == kWoken; });
}

}  // namespace blocking_detail

}  // namespace vostrel
