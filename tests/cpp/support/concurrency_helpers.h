#pragma once

// Small helpers for tests that coordinate threads: a one-shot gate, polling a
// condition with a deadline, and running a call with a deadline so that a
// deadlock fails the run instead of hanging it.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace vostrel::testing_support {

inline constexpr std::chrono::seconds kDeadline{20};

// Opened once; every wait() returns after that.
class Gate {
 public:
  void open() {
    if (!opened_.exchange(true)) promise_.set_value();
  }
  void wait() const { shared_.wait(); }
  bool wait_for(std::chrono::milliseconds d) const {
    return shared_.wait_for(d) == std::future_status::ready;
  }

 private:
  std::atomic<bool> opened_{false};
  std::promise<void> promise_;
  std::shared_future<void> shared_ = promise_.get_future().share();
};

// Polls `condition` (yielding in between) until it holds; false after the deadline.
inline bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Starts `call` on its own thread and returns a future for its result. If the
// result is not ready by the deadline when awaited through `await`, the
// process ends: the threads involved are stuck and cannot be joined.
template <class F>
auto start(F call) {
  using R = decltype(call());
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  std::thread([promise, call = std::move(call)]() mutable { promise->set_value(call()); })
      .detach();
  return future;
}

template <class R>
R await(std::future<R>& future, const char* what = "operation") {
  if (future.wait_for(kDeadline) != std::future_status::ready) {
    std::fprintf(stderr, "deadline passed waiting for %s: deadlock?\n", what);
    std::fflush(stderr);
    std::_Exit(3);
  }
  return future.get();
}

// True when the future is already ready or becomes so shortly.
template <class R>
bool ready_soon(std::future<R>& future, std::chrono::milliseconds d = std::chrono::milliseconds(50)) {
  return future.wait_for(d) == std::future_status::ready;
}

}  // namespace vostrel::testing_support
