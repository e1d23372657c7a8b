#include "core/concurrency/blocking_task.h"

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "support/debug_text.h"
#include "support/spin_wait.h"

namespace vostrel {

namespace {

// Callers polling at once, across the process: one per core, and at least
// two. A caller that sleeps has to be woken when its task ends and then
// queues for the interpreter lock behind the others, which with several
// Python threads calling at once costs more than the polling; beyond that
// many pollers, though, they would only take the cores from the workers, so
// the others sleep at once.
const unsigned kMaxPollingCallers = std::max(2u, std::thread::hardware_concurrency());
std::atomic<unsigned> g_polling_callers{0};

// Callers that were polling in the parent when it forked do not exist in the
// child; counted there, they would keep every caller of the child asleep.
void forget_parent_pollers() { g_polling_callers.store(0, std::memory_order_relaxed); }

[[maybe_unused]] const int kForkHandler = pthread_atfork(nullptr, nullptr, &forget_parent_pollers);

}  // namespace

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

void Completion::wait() noexcept {
  const bool may_poll =
      g_polling_callers.fetch_add(1, std::memory_order_relaxed) < kMaxPollingCallers;
  const bool published =
      may_poll && spin_until([&] { return state_.load(std::memory_order_acquire) == kDone; },
                             kHandoffPollBudget);
  g_polling_callers.fetch_sub(1, std::memory_order_relaxed);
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
