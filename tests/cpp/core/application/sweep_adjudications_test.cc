#include "core/application/sweep_adjudications.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/application/use_case_fixture.h"
#include "fakes/fake_oracles.h"

namespace vostrel {
namespace {

using namespace use_case_test;

class SweepAdjudicationsTest : public UseCaseTest {
 protected:
  // Paris at minute 0, Rome queued against it at minute 1; the pending row
  // expires at minute 2.
  void queue_conflict() {
    calibration.adjudication_ttl = Duration{60, 0};
    paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
    auto oracle = std::make_shared<fakes::RecordingOracle>(handle);
    rome = ok(IngestClaimUseCase(calibration, undecorated_store(), oracle, pending)
                  .execute_with_time(claim_request(Json("Rome")), at(1)))
               .claim_ref;
    row = pending_row(handle).value();
  }

  SweepAdjudicationsUseCase sweep() { return SweepAdjudicationsUseCase(store, pending); }

  const Uuid handle = Uuid::new_random();
  ClaimRef paris;
  ClaimRef rome;
  PendingAdjudicationRow row;
};

TEST_F(SweepAdjudicationsTest, ExpiredRowOfAQueuedClaimIsReverted) {
  queue_conflict();
  const Timestamp sweep_time = at(5, 1);
  EXPECT_TRUE(ok(sweep().revert_expired_row(row, sweep_time)));

  const std::vector<LedgerEntry> entries = ledger_of(rome);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].event_kind, LedgerEventKind::AdjudicationExpired);
  EXPECT_EQ(entries[1].disposition, Disposition::Contested);
  EXPECT_EQ(entries[1].recorded_at, sweep_time);
  // "expired_at" is the sweep's time, not the row's expiry.
  EXPECT_EQ(rationale_text(entries[1]),
            R"({"event":"adjudication_ttl_expired","expired_at":"2024-05-03T10:05:00.000000001+00:00",)"
            R"("handle_id":")" + handle.to_string() + R"(","incumbent_claim_ref":")" +
                paris.to_string() + R"("})");
  EXPECT_EQ(pending_row(handle)->status, "expired");
  EXPECT_EQ(ledger_of(paris).size(), 1u);
  EXPECT_TRUE(assertions_of(rome).empty());
}

TEST_F(SweepAdjudicationsTest, ExpiredRowOfAResolvedClaimIsLeftAlone) {
  queue_conflict();
  append_entry(rome, LedgerEventKind::AdjudicationResolved, Disposition::CommittedCheap, at(3));
  const Written before = written();
  EXPECT_FALSE(ok(sweep().revert_expired_row(row, at(5))));
  EXPECT_EQ(written(), before);
  EXPECT_EQ(pending_row(handle)->status, "pending");
  EXPECT_EQ(pending->schedule.count("mark_expired"), 0u);
}

TEST_F(SweepAdjudicationsTest, OrphanIsRevertedWithItsLineInTheRationale) {
  struct Case {
    bool with_incumbent;
    const char* name;
  };
  const Timestamp sweep_time = at(5);
  for (const Case& c : {Case{false, "no incumbent"}, Case{true, "incumbent"}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    queue_conflict();
    const std::string incumbent_text = c.with_incumbent ? paris.to_string() : "unknown";
    const OrphanedQueuedClaim orphan{kAgent, kSubject, "city", rome,
                                     c.with_incumbent ? std::optional(paris) : std::nullopt};
    EXPECT_TRUE(ok(sweep().revert_orphan(orphan, sweep_time)));

    const std::vector<LedgerEntry> entries = ledger_of(rome);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].event_kind, LedgerEventKind::AdjudicationExpired);
    EXPECT_EQ(entries[1].disposition, Disposition::Contested);
    EXPECT_EQ(entries[1].recorded_at, sweep_time);
    EXPECT_EQ(rationale_text(entries[1]),
              R"({"event":"orphaned_queued_claim_recovery","incumbent_claim_ref":")" +
                  incumbent_text +
                  R"(","predicate":"city","reason":"QueuedForAdjudication claim had no matching )"
                  R"(pending_adjudications row","recovered_at":"2024-05-03T10:05:00+00:00",)"
                  R"("subject":"alice"})");
    // The pending store is not touched by an orphan's revert.
    EXPECT_EQ(pending->schedule.count("mark_expired"), 0u);
    EXPECT_EQ(pending_row(handle)->status, "pending");
  }
}

TEST_F(SweepAdjudicationsTest, OrphanNoLongerQueuedIsLeftAlone) {
  queue_conflict();
  append_entry(rome, LedgerEventKind::AdjudicationExpired, Disposition::Contested, at(3));
  const Written before = written();
  EXPECT_FALSE(ok(sweep().revert_orphan(OrphanedQueuedClaim{kAgent, kSubject, "city", rome, paris},
                                        at(5))));
  EXPECT_EQ(written(), before);
}

TEST_F(SweepAdjudicationsTest, AStoreFailureWritesNothing) {
  queue_conflict();
  const OrphanedQueuedClaim orphan{kAgent, kSubject, "city", rome, paris};
  for (const char* operation :
       {"load_ledger_for_claims", "begin_atomic", "append_ledger_entry", "commit"}) {
    for (bool expired_row : {true, false}) {
      SCOPED_TRACE(std::string(operation) + (expired_row ? " (expired row)" : " (orphan)"));
      const Written before = written();
      store->schedule.fail_nth(operation);
      auto result = expired_row ? sweep().revert_expired_row(row, at(5))
                                : sweep().revert_orphan(orphan, at(5));
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(),
                std::string("Persistence error: injected failure: ") + operation);
      EXPECT_EQ(written(), before);
      EXPECT_EQ(pending_row(handle)->status, "pending");
      expect_store_idle();
    }
  }
}

TEST_F(SweepAdjudicationsTest, FailedExpiryMarkKeepsTheCommittedRevert) {
  queue_conflict();
  pending->schedule.fail_nth("mark_expired");
  auto result = sweep().revert_expired_row(row, at(5));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "Pending-adjudication store error: injected failure: mark_expired");
  EXPECT_EQ(ledger_of(rome).back().event_kind, LedgerEventKind::AdjudicationExpired);
  EXPECT_EQ(pending_row(handle)->status, "pending");
}

}  // namespace
}  // namespace vostrel
