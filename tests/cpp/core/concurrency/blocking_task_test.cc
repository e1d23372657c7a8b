#include "core/concurrency/blocking_task.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/concurrency_helpers.h"

namespace vostrel {
namespace {

using testing_support::await;
using testing_support::Gate;
using testing_support::kDeadline;
using testing_support::start;

// Records the thread that destroys it (moved-from probes record nothing).
struct ReleaseProbe {
  std::atomic<std::thread::id>* released_on;
  explicit ReleaseProbe(std::atomic<std::thread::id>* r) : released_on(r) {}
  ReleaseProbe(ReleaseProbe&& other) noexcept
      : released_on(std::exchange(other.released_on, nullptr)) {}
  ~ReleaseProbe() {
    if (released_on) released_on->store(std::this_thread::get_id());
  }
};

TEST(RunBlocking, RunsOnAWorkerAndReleasesTheCapturesThereBeforeReturning) {
  ThreadPool pool;
  // A quick task may be done before its caller waits; a slow one wakes the
  // caller from its sleep. Both must behave the same.
  for (auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(30)}) {
    SCOPED_TRACE(delay.count());
    std::atomic<std::thread::id> released_on{};
    std::atomic<std::thread::id> ran_on{};
    std::thread::id caller;
    // On a thread of its own, so that a lost wake-up fails the run at the
    // deadline instead of hanging it.
    auto call = start([&] {
      caller = std::this_thread::get_id();
      return run_blocking<int>(
          pool, nullptr, [probe = ReleaseProbe(&released_on), &ran_on, delay]() -> MemResult<int> {
            ran_on = std::this_thread::get_id();
            std::this_thread::sleep_for(delay);
            return 7;
          });
    });
    auto result = await(call, "run_blocking");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 7);
    EXPECT_NE(ran_on.load(), caller);
    EXPECT_EQ(released_on.load(), ran_on.load());
  }
}

TEST(RunBlocking, ErrorValuesPassThroughUnchanged) {
  ThreadPool pool;
  auto result = run_blocking<int>(pool, nullptr, []() -> MemResult<int> {
    return std::unexpected(MemError::handle_not_found(Uuid{}));
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), MemError::Kind::HandleNotFound);
}

TEST(RunBlocking, ManyCallersEachGetTheirOwnOutcome) {
  // Callers on several threads hand off short and occasionally slower tasks
  // at once; a lost wake-up hangs a caller (caught by the deadline) and a
  // mixed-up completion gives a caller another call's value.
  ThreadPool pool;
  constexpr int kCallers = 4;
  constexpr int kCalls = 2000;
  std::vector<std::future<int>> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.push_back(start([&pool, c] {
      int wrong = 0;
      for (int i = 0; i < kCalls; ++i) {
        const int expected = c * kCalls + i;
        auto r = run_blocking<int>(pool, nullptr, [expected, i]() -> MemResult<int> {
          if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
          return expected;
        });
        if (!r || *r != expected) ++wrong;
      }
      return wrong;
    }));
  }
  for (auto& caller : callers) EXPECT_EQ(await(caller, "callers"), 0);
}

// Opens its gate when the thread that made it ends, however it ends.
struct ThreadEndSignal {
  Gate* gate = nullptr;
  ~ThreadEndSignal() {
    if (gate) gate->open();
  }
};
thread_local ThreadEndSignal t_end_signal;

// The interpreter ends a thread that asks for the GIL while it shuts down,
// with pthread_exit, which unwinds the thread by force. A worker ended that
// way inside a blocking task must unwind (swallowing the unwinding aborts
// the process; a noexcept frame on the way terminates it), and its pool must
// carry on with a new worker.
TEST(RunBlocking, AWorkerEndedByForceInsideATaskUnwindsAndThePoolCarriesOn) {
  // Never destroyed: the ended worker is never counted out, so the pool's
  // destructor would wait for it. The binding's pools are never destroyed
  // either.
  static ThreadPool* const pool = new ThreadPool();
  Gate ended;
  auto work = [&ended]() -> MemResult<int> {
    t_end_signal.gate = &ended;
    pthread_exit(nullptr);
  };
  blocking_detail::Job<int, decltype(work)> job(std::move(work), WriteMarkChain{});
  ASSERT_TRUE(pool->submit(blocking_detail::Handoff(&job)).has_value());
  EXPECT_TRUE(ended.wait_for(kDeadline));

  auto after = start([] { return run_blocking<int>(*pool, {}, [] { return MemResult<int>(7); }); });
  auto result = await(after, "a task after the forced end");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 7);
}

}  // namespace
}  // namespace vostrel
