/*
 * Tests runnable_in_loadavg and spin_until. runnable_in_loadavg takes the number before the slash
 * in the fourth space-separated field of loadavg-style text. It gives nullopt when that field is
 * missing, lacks a slash, or has no plain number before it. spin_until returns true once its
 * predicate holds and false when its time budget runs out.
 */
#include "support/spin_wait.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace vostrel {
namespace {

TEST(SpinWait, RunnableThreadsAreReadFromTheFourthFieldOfLoadavg) {
  struct Case {
    std::string_view text;
    std::optional<unsigned> runnable;
  };
  for (const Case& c : {
           Case{"0.52 0.58 0.59 3/412 12345\n", 3u},
           Case{"12.00 11.50 9.25 17/2048 99\n", 17u},
           Case{"0.00 0.00 0.00 0/1 1", 0u},
           Case{"0.52 0.58 0.59 /412 12345", std::nullopt},
           Case{"0.52 0.58 0.59 3 12345", std::nullopt},
           Case{"0.52 0.58 0.59 3", std::nullopt},
           Case{"0.52 0.58", std::nullopt},
           Case{"", std::nullopt},
           Case{"0.52 0.58 0.59 x3/412 1", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(runnable_in_loadavg(c.text), c.runnable);
  }
}

TEST(SpinWait, AWaitEndsTrueWhenReadyAndFalseWhenTheBudgetRunsOut) {
  EXPECT_TRUE(spin_until([] { return true; }, std::chrono::microseconds(200)));
  int polls = 0;
  // polls only grows, so the predicate never holds and the 200 µs budget must end the wait, after
  // at least one poll.
  EXPECT_FALSE(spin_until([&] { return ++polls < 0; }, std::chrono::microseconds(200)));
  EXPECT_GE(polls, 1);
}

}  // namespace
}  // namespace vostrel
