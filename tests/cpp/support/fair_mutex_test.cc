/*
 * Tests FairMutex. Waiters get the lock in the order they queued, and unlock hands ownership
 * straight to the queued waiter so the unlocking thread cannot take it back. try_lock and
 * is_locked report the lock's state, and guarded increments from four threads lose none. The tests
 * poll waiter_count until a thread is queued before going on, so the test fixes arrival order, not
 * the scheduler.
 */
#include "support/fair_mutex.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "support/concurrency_helpers.h"

namespace vostrel {
namespace {

using testing_support::eventually;

TEST(FairMutex, ServesWaitersInArrivalOrder) {
  constexpr int kThreads = 8;
  FairMutex mutex;
  mutex.lock();
  std::vector<int> order;
  std::vector<std::thread> threads;
  bool queued_in_turn = true;
  // A false queued_in_turn stops new threads from starting. Threads already started are still
  // released by unlock and joined before the assertion.
  for (int i = 0; i < kThreads && queued_in_turn; ++i) {
    threads.emplace_back([&, i] {
      FairMutexGuard guard(mutex);
      order.push_back(i);
    });
    // The next thread starts only once this one is queued.
    queued_in_turn = eventually([&] { return mutex.waiter_count() == std::size_t(i + 1); });
  }
  mutex.unlock();
  for (auto& t : threads) t.join();
  ASSERT_TRUE(queued_in_turn);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(FairMutex, UnlockHandsOverToTheQueuedWaiterSoNobodyBarges) {
  FairMutex mutex;
  mutex.lock();
  std::latch owned(1);
  std::latch release(1);
  std::thread waiter([&] {
    mutex.lock();
    owned.count_down();
    release.wait();
    mutex.unlock();
  });
  ASSERT_TRUE(eventually([&] { return mutex.waiter_count() == 1; }));
  mutex.unlock();
  // Ownership passed to the waiter inside unlock(), whether or not it has woken yet.
  const bool barged = mutex.try_lock();
  release.count_down();
  waiter.join();
  EXPECT_FALSE(barged);
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(FairMutex, TryLockFailsWhileLockedAndSucceedsWhenFree) {
  FairMutex mutex;
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_TRUE(mutex.is_locked());
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
  EXPECT_FALSE(mutex.is_locked());
}

TEST(FairMutex, ExcludesConcurrentHolders) {
  FairMutex mutex;
  long counter = 0;  // deliberately not atomic
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        FairMutexGuard guard(mutex);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads times 5000 increments is 20000. Any overlap inside the guard could lose an
  // increment of the plain long.
  EXPECT_EQ(counter, 20000);
}

}  // namespace
}  // namespace vostrel
