#include "support/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/concurrency_helpers.h"

namespace vostrel {
namespace {

using testing_support::eventually;
using testing_support::Gate;
using testing_support::kDeadline;

TEST(ThreadPool, StartsAnotherWorkerWhileEveryWorkerIsBlocked) {
  // Declared before the pool: its destructor waits for the workers that use them.
  Gate release;
  std::promise<void> second_ran;
  ThreadPool pool;
  ASSERT_TRUE(pool.submit([&] { release.wait(); }).has_value());
  ASSERT_TRUE(pool.submit([&] { second_ran.set_value(); }).has_value());
  const bool ran = second_ran.get_future().wait_for(kDeadline) == std::future_status::ready;
  EXPECT_EQ(pool.thread_count(), 2u);
  release.open();
  EXPECT_TRUE(ran);
}

TEST(ThreadPool, ReusesAnIdleWorker) {
  ThreadPool pool;
  for (int i = 0; i < 5; ++i) {
    // Outlives the task: the worker is idle again before the next round.
    std::promise<void> done;
    ASSERT_TRUE(pool.submit([&] { done.set_value(); }).has_value());
    done.get_future().wait();
    // The worker counts itself idle only once it waits again.
    ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
  }
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(ThreadPool, TasksQueuedTogetherNeverWaitForEachOtherWhateverTheIdleWorkersAreDoing) {
  // Each round queues tasks that can only finish once all of them run at the
  // same time, so a task left waiting for a busy worker deadlocks the round.
  // Between rounds the idle workers have either just finished their tasks (no
  // pause) or are long asleep on the pool's condition variable.
  ThreadPool pool;
  for (int tasks : {1, 2, 3, 2, 4}) {
    for (bool pause : {false, true}) {
      SCOPED_TRACE(testing::Message() << tasks << " tasks, pause " << pause);
      if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Shared with the tasks: the last one may still be inside count_down()
      // when the waiter returns.
      auto all_running = std::make_shared<std::latch>(tasks);
      auto all_done = std::make_shared<std::latch>(tasks);
      for (int i = 0; i < tasks; ++i) {
        ASSERT_TRUE(pool.submit([all_running, all_done] {
                          all_running->arrive_and_wait();
                          all_done->count_down();
                        }).has_value());
      }
      auto finished = testing_support::start([all_done] {
        all_done->wait();
        return true;
      });
      EXPECT_TRUE(testing_support::await(finished, "tasks queued together"));
    }
  }
}

TEST(ThreadPool, QueuesBeyondTheCapUntilAWorkerIsFree) {
  Gate release;
  std::latch both_started(2);
  std::atomic<bool> third_ran{false};
  std::promise<void> third_done;
  ThreadPool pool(ThreadPool::Options{.max_threads = 2});
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.submit([&] {
                      both_started.count_down();
                      release.wait();
                    }).has_value());
  }
  both_started.wait();
  ASSERT_TRUE(pool.submit([&] {
                    third_ran = true;
                    third_done.set_value();
                  }).has_value());
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_FALSE(third_ran.load());
  release.open();
  EXPECT_EQ(third_done.get_future().wait_for(kDeadline), std::future_status::ready);
}

TEST(ThreadPool, IdleWorkersExitAfterTheKeepAliveAndNewOnesStartLater) {
  std::promise<void> first;
  std::promise<void> second;
  ThreadPool pool(ThreadPool::Options{.keep_alive = std::chrono::milliseconds(20)});
  ASSERT_TRUE(pool.submit([&] { first.set_value(); }).has_value());
  first.get_future().wait();
  ASSERT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  ASSERT_TRUE(pool.submit([&] { second.set_value(); }).has_value());
  EXPECT_EQ(second.get_future().wait_for(kDeadline), std::future_status::ready);
}

TEST(ThreadPool, AWorkerSurvivesATaskThatThrows) {
  std::promise<void> after;
  ThreadPool pool(ThreadPool::Options{.max_threads = 1});
  ASSERT_TRUE(pool.submit([] { throw std::runtime_error("boom"); }).has_value());
  ASSERT_TRUE(pool.submit([&] { after.set_value(); }).has_value());
  EXPECT_EQ(after.get_future().wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(ThreadPool, TaskNumbersAreUniqueAcrossPools) {
  ThreadPool a;
  ThreadPool b;
  std::set<std::uint64_t> numbers;
  for (int i = 0; i < 10; ++i) {
    auto x = a.submit([] {});
    auto y = b.submit([] {});
    ASSERT_TRUE(x && y);
    numbers.insert(*x);
    numbers.insert(*y);
  }
  EXPECT_EQ(numbers.size(), 20u);
}

TEST(ThreadPool, DestructionRunsEveryQueuedTask) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(ThreadPool::Options{.max_threads = 1});
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }).has_value());
  }
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace vostrel
