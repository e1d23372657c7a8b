#include "core/concurrency/agent_lock.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "support/concurrency_helpers.h"

namespace vostrel {
namespace {

using testing_support::await;
using testing_support::eventually;
using testing_support::ready_soon;
using testing_support::start;

TEST(AgentWriteLockMap, SameAgentWaitsOtherAgentsDoNot) {
  AgentWriteLockMap locks;
  std::optional<AgentWriteGuard> held(locks.acquire("a"));

  auto same = start([&] {
    AgentWriteGuard g = locks.acquire("a");
    return true;
  });
  ASSERT_TRUE(eventually([&] { return locks.find("a")->waiter_count() == 1; }));

  // A new agent needs the map's write lock; the waiter for "a" must not be
  // holding any map lock while it waits.
  auto other = start([&] {
    AgentWriteGuard g = locks.acquire("b");
    return true;
  });
  EXPECT_TRUE(await(other, "acquire of another agent"));
  EXPECT_FALSE(ready_soon(same));

  held.reset();
  EXPECT_TRUE(await(same, "acquire of the released agent"));
  EXPECT_FALSE(locks.find("a")->is_locked());
  EXPECT_FALSE(locks.find("b")->is_locked());
}

TEST(AgentWriteLockMap, AgentsAreComparedByteForByteAndEntriesAccumulate) {
  AgentWriteLockMap locks;
  EXPECT_EQ(locks.find("a"), nullptr);
  for (const AgentId& agent : {AgentId("a"), AgentId("A"), AgentId("a "), AgentId("a", 2), AgentId("a")}) {
    AgentWriteGuard g = locks.acquire(agent);
  }
  EXPECT_EQ(locks.size(), 4u);
  // Holding "a" leaves the distinct agent "A" free.
  AgentWriteGuard a = locks.acquire("a");
  EXPECT_TRUE(locks.find("a")->is_locked());
  EXPECT_FALSE(locks.find("A")->is_locked());
}

TEST(AgentWriteLockMap, ConcurrentFirstAcquiresShareOneMutex) {
  AgentWriteLockMap locks;
  long counter = 0;  // deliberately not atomic: the agent's mutex guards it
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        AgentWriteGuard g = locks.acquire("shared");
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
  EXPECT_EQ(locks.size(), 1u);
}

}  // namespace
}  // namespace vostrel
