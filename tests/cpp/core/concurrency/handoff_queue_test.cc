/*
 * Tests a single-producer queue whose items become visible to the consumer only in whole batches
 * of eight. take_ready drains the published items while the producer is still running, and
 * take_rest drains everything once the producer has stopped. The first test races a producer
 * thread against a polling consumer and checks order and completeness. The second pins the batch
 * boundary. The third counts live objects to show that taking hands items out by reference while
 * the queue itself destroys them.
 */
#include "core/concurrency/handoff_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vostrel {
namespace {

// Long enough that every item owns heap memory (no small-string buffer).
std::string item(int i) { return "item number " + std::to_string(i) + std::string(24, '.'); }

TEST(HandoffQueue, TheConsumerTakesEveryItemOnceInOrderWhileTheProducerRuns) {
  // Counts that end inside a batch, on a block's edge and just past it.
  for (const int count : {0, 1, 7, 8, 31, 32, 33, 1001}) {
    SCOPED_TRACE(count);
    HandoffQueue<std::string> queue;
    std::atomic<bool> done{false};
    std::thread producer([&] {
      for (int i = 0; i < count; ++i) {
        std::string s = item(i);
        queue.push(std::move(s));
      }
      done.store(true, std::memory_order_release);
    });
    std::vector<std::string> got;
    const auto take = [&](std::string& s) { got.push_back(std::move(s)); };
    while (!done.load(std::memory_order_acquire)) queue.take_ready(take);
    producer.join();
    queue.take_rest(take);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(got[i], item(i));
    // A second take_rest finds nothing, so each item is handed out once only.
    EXPECT_EQ(queue.take_rest(take), 0u);
    EXPECT_EQ(queue.ready(), 0u);
  }
}

TEST(HandoffQueue, ItemsArePublishedInBatchesAndTheRestOnlyByTakeRest) {
  HandoffQueue<int> queue;
  for (int i = 0; i < 7; ++i) queue.push(int{i});
  EXPECT_EQ(queue.ready(), 0u);  // an unfinished batch stays with the producer
  queue.push(7);
  EXPECT_EQ(queue.ready(), 8u);
  queue.push(8);
  std::vector<int> got;
  EXPECT_EQ(queue.take_ready([&](int& v) { got.push_back(v); }), 8u);
  EXPECT_EQ(queue.take_rest([&](int& v) { got.push_back(v); }), 1u);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

struct Counted {
  static inline int live = 0;
  Counted() { ++live; }
  Counted(Counted&&) noexcept { ++live; }
  Counted(const Counted&) = delete;
  ~Counted() { --live; }
};

TEST(HandoffQueue, TheQueueDestroysTakenAndUntakenItems) {
  enum class Take { None, Ready, Rest };
  for (const Take how : {Take::None, Take::Ready, Take::Rest}) {
    SCOPED_TRACE(static_cast<int>(how));
    {
      HandoffQueue<Counted> queue;
      for (int i = 0; i < 45; ++i) queue.push(Counted());  // 40 published, 5 not
      int seen = 0;
      if (how == Take::Ready) queue.take_ready([&](Counted&) { ++seen; });
      if (how == Take::Rest) queue.take_rest([&](Counted&) { ++seen; });
      EXPECT_EQ(seen, how == Take::None ? 0 : how == Take::Ready ? 40 : 45);
      EXPECT_EQ(Counted::live, 45);  // taking leaves them in place
    }
    // Leaving the scope runs the queue's destructor, which must destroy all 45 items however they
    // were taken.
    EXPECT_EQ(Counted::live, 0);
  }
}

}  // namespace
}  // namespace vostrel
