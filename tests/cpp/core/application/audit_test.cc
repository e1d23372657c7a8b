/*
 * Tests the audit use case on the shared use-case fixture. The tests seed one claim and ledger
 * entries at successive minutes, then check which recorded_at times each query returns and in what
 * order. A failing ledger load must surface as a persistence error whose text names the failed
 * operation.
 */
#include "core/application/audit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/application/use_case_fixture.h"

namespace vostrel {
namespace {

using namespace use_case_test;

class AuditTest : public UseCaseTest {};

// Reduces a response to its entries' recorded_at times, so order and selection can be compared as
// one vector.
std::vector<Timestamp> times_of(const AuditQueryResponse& response) {
  std::vector<Timestamp> out;
  for (const LedgerEntry& e : response.entries) out.push_back(e.recorded_at);
  return out;
}

TEST_F(AuditTest, AnswersTheOldestEntriesNewestFirst) {
  const ClaimRef paris = seed(claim_request(Json("Paris")), at(1)).claim_ref;
  for (int minute = 2; minute <= 5; ++minute) {
    append_entry(paris, LedgerEventKind::AdjudicationResolved, Disposition::CommittedCheap,
                 at(minute));
  }
  AuditUseCase audit(store);
  // The entries sit at minutes 1 (the commit) to 5. With no filter and a limit of 3, the query
  // returns the three oldest, 1 to 3, listed newest first.
  EXPECT_EQ(times_of(ok(audit.execute(AuditQueryRequest{kAgent, std::nullopt, std::nullopt, 3}))),
            (std::vector<Timestamp>{at(3), at(2), at(1)}));
  // With the claim filter and a lower bound of minute 2, the three oldest from minute 2 on are 2,
  // 3 and 4, returned as 4, 3, 2.
  EXPECT_EQ(times_of(ok(audit.execute(AuditQueryRequest{kAgent, paris, at(2), 3}))),
            (std::vector<Timestamp>{at(4), at(3), at(2)}));
  // Entries belong to kAgent, so another agent's query sees none of them.
  EXPECT_TRUE(ok(audit.execute(AuditQueryRequest{"someone-else", std::nullopt, std::nullopt, 3}))
                  .entries.empty());
}

TEST_F(AuditTest, AStoreFailureIsAPersistenceError) {
  store->schedule.fail_nth("load_ledger");
  auto result = AuditUseCase(store).execute(AuditQueryRequest{kAgent, std::nullopt, std::nullopt, 3});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), MemError::Kind::Persistence);
  EXPECT_EQ(result.error().display(), "Persistence error: injected failure: load_ledger");
}

}  // namespace
}  // namespace vostrel
