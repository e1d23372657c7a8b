/*
 * Checks fork_generation across fork(). A child sees the parent's value plus one and
 * made_in_this_process(mine) false, and a grandchild sees plus two. The parent keeps its own
 * value. Child exit codes 1 to 3 name the failed check.
 */
#include "support/fork_generation.h"

#include <gtest/gtest.h>

#include "support/fork_helpers.h"

namespace vostrel {
namespace {

TEST(ForkGeneration, EachChildCountsOneMoreAndTheParentKeepsItsOwn) {
  const std::uint64_t mine = fork_generation();
  const int child = testing_support::exit_code_in_child([mine] {
    if (fork_generation() != mine + 1) return 1;
    if (made_in_this_process(mine)) return 2;
    // A grandchild counts once more.
    const int grandchild = testing_support::exit_code_in_child(
        [mine] { return fork_generation() == mine + 2 ? 0 : 3; });
    return grandchild;
  });
  EXPECT_EQ(child, 0);
  EXPECT_EQ(fork_generation(), mine);
  EXPECT_TRUE(made_in_this_process(mine));
}

}  // namespace
}  // namespace vostrel
