/*
 * Tests the sweep that reverts claims left QueuedForAdjudication, either through an expired
 * pending row (revert_expired_row) or with no pending row at all (revert_orphan). queue_conflict
 * builds a claim with a real pending row, and queue_orphan makes the pending insert fail so that
 * no row exists. The sweep runs over the failure-injecting stores, while the checks read through
 * the undecorated ones. The tests check the exact rationale JSON and the row's new status. They
 * also check that claims no longer waiting are declined with nothing written, and that a failure
 * at any store step rolls the whole revert back.
 */
#include "core/application/sweep_adjudications.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/application/use_case_fixture.h"
#include "core/concurrency/awaiting_oracle.h"
#include "fakes/fake_oracles.h"

namespace vostrel {
namespace {

using namespace use_case_test;

class SweepAdjudicationsTest : public UseCaseTest {
 protected:
  // Paris at minute 0, Rome queued against it at minute 1; the pending row
  // expires at minute 2.
  void queue_conflict() {
    // Taken as 60 seconds, this TTL makes Rome's row, queued at minute 1, expire at minute 2.
    // Every sweep below runs at minute 5 or later, so the row is always past its expiry.
    calibration.adjudication_ttl = Duration{60, 0};
    paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
    // The row this ingest stores is later read back under `handle` by pending_row(handle).
    auto oracle = std::make_shared<fakes::RecordingOracle>(handle);
    // Rome conflicts with Paris, so it is queued. It goes through the undecorated claim store but
    // the decorated pending store, which has no failure scheduled here.
    rome = ok(IngestClaimUseCase(calibration, undecorated_store(), oracle, pending)
                  .execute_with_time(claim_request(Json("Rome")), at(1)))
               .claim_ref;
    // value() throws if no row was stored, which ends the scene at once instead of sweeping a
    // missing row.
    row = pending_row(handle).value();
  }

  // Paris at minute 0 and Rome queued against it at minute 1, whose pending
  // row was never stored (the insert failed): an orphan.
  void queue_orphan() {
    paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
    auto oracle = std::make_shared<fakes::RecordingOracle>(handle);
    // The ingest errors on this insert, yet the asserts below show that Rome's claim and its
    // QueuedForAdjudication entry stay written. That leftover is what makes the orphan.
    pending->schedule.fail_nth("insert_pending");
    auto queued = IngestClaimUseCase(calibration, undecorated_store(), oracle, pending)
                      .execute_with_time(claim_request(Json("Rome")), at(1));
    ASSERT_FALSE(queued.has_value());
    ASSERT_EQ(line().size(), 2u);
    // Index 1 relies on the line listing Paris (minute 0) before Rome (minute 1).
    rome = line()[1].claim_ref;
    ASSERT_EQ(ledger_of(rome).back().disposition, Disposition::QueuedForAdjudication);
    ASSERT_FALSE(pending_row(handle).has_value());
  }

  // With no incumbent, the rationale records "unknown" in place of a claim ref.
  OrphanedQueuedClaim orphan(std::optional<ClaimRef> incumbent) const {
    return OrphanedQueuedClaim{kAgent, kSubject, "city", rome, incumbent};
  }

  // A new use case for each call, over the decorated stores, so failures scheduled on `store` or
  // `pending` reach the sweep.
  SweepAdjudicationsUseCase sweep() { return SweepAdjudicationsUseCase(store, pending); }

  // Rome's ledger after a revert at `when`: its ingest entry, then an
  // AdjudicationExpired entry that leaves it Contested. Returns that entry.
  LedgerEntry revert_entry(Timestamp when) {
    // Exactly two entries: the sweep appends one, and nothing else touched Rome.
    const std::vector<LedgerEntry> entries = ledger_of(rome);
    EXPECT_EQ(entries.size(), 2u);
    const LedgerEntry& last = entries.back();
    EXPECT_EQ(last.event_kind, LedgerEventKind::AdjudicationExpired);
    EXPECT_EQ(last.disposition, Disposition::Contested);
    EXPECT_EQ(last.recorded_at, when);
    return last;
  }

  // One handle serves every case of a table loop; each case's fresh database keeps the rows apart.
  const Uuid handle = Uuid::new_random();
  ClaimRef paris;
  ClaimRef rome;
  PendingAdjudicationRow row;
};

TEST_F(SweepAdjudicationsTest, ExpiredRowOfAQueuedClaimIsReverted) {
  queue_conflict();
  const Timestamp sweep_time = at(5, 1);
  // The extra nanosecond (10:05:00.000000001) appears in "expired_at", which shows the sweep
  // stamps its own time.
  EXPECT_TRUE(ok(sweep().revert_expired_row(row, sweep_time)));

  // "expired_at" is the sweep's time, not the row's expiry.
  EXPECT_EQ(rationale_text(revert_entry(sweep_time)),
            R"({"event":"adjudication_ttl_expired","expired_at":"2024-05-03T10:05:00.000000001+00:00",)"
            R"("handle_id":")" + handle.to_string() + R"(","incumbent_claim_ref":")" +
                paris.to_string() + R"("})");
  EXPECT_EQ(pending_row(handle)->status, "expired");
  // The incumbent's ledger is untouched, and the revert writes no validity assertion for Rome.
  EXPECT_EQ(ledger_of(paris).size(), 1u);
  EXPECT_TRUE(assertions_of(rome).empty());
}

TEST_F(SweepAdjudicationsTest, OrphanIsRevertedWithItsLineInTheRationale) {
  struct Case {
    bool with_incumbent;
    const char* name;
  };
  const Timestamp sweep_time = at(5);
  for (const Case& c : {Case{false, "no incumbent"}, Case{true, "incumbent"}}) {
    SCOPED_TRACE(c.name);
    // A fresh database for each case, because queue_orphan seeds Paris and Rome again.
    open_fresh_database();
    queue_orphan();
    const std::string incumbent_text = c.with_incumbent ? paris.to_string() : "unknown";
    EXPECT_TRUE(ok(sweep().revert_orphan(
        orphan(c.with_incumbent ? std::optional(paris) : std::nullopt), sweep_time)));

    EXPECT_EQ(rationale_text(revert_entry(sweep_time)),
              R"({"event":"orphaned_queued_claim_recovery","incumbent_claim_ref":")" +
                  incumbent_text +
                  R"(","predicate":"city","reason":"QueuedForAdjudication claim had no matching )"
                  R"(pending_adjudications row","recovered_at":"2024-05-03T10:05:00+00:00",)"
                  R"("subject":"alice"})");
    // An orphan has no row to mark, and the sweep creates none.
    EXPECT_TRUE(open_rows().empty());
  }
}

TEST_F(SweepAdjudicationsTest, AClaimNoLongerWaitingForItsVerdictIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void()> scene;
    bool expired_row;  // else swept as an orphan
  };
  const Case cases[] = {
      {"expired row of a claim resolved since",
       [&] {
         queue_conflict();
         // Resolved at minute 3, Rome's last entry is no longer QueuedForAdjudication when the
         // sweep runs at minute 5.
         append_entry(rome, LedgerEventKind::AdjudicationResolved, Disposition::CommittedCheap,
                      at(3));
       },
       true},
      // Listed as an orphan before its row was stored; by the time the sweep
      // holds the write lock, the row is there.
      {"orphan whose pending row has come", [&] { queue_conflict(); }, false},
      {"orphan no longer queued",
       [&] {
         queue_orphan();
         // Already expired at minute 3 and Contested, so there is nothing left to recover.
         append_entry(rome, LedgerEventKind::AdjudicationExpired, Disposition::Contested, at(3));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_fresh_database();
    c.scene();
    const Written before = written();
    auto swept = c.expired_row ? sweep().revert_expired_row(row, at(5))
                               : sweep().revert_orphan(orphan(paris), at(5));
    // ok() requires the call itself to succeed. The false it returns is the sweep declining, not
    // an error.
    EXPECT_FALSE(ok(std::move(swept)));
    EXPECT_EQ(written(), before);
    // The orphan cases may have no row, so the status is checked only when one exists.
    if (auto stored = pending_row(handle)) EXPECT_EQ(stored->status, "pending");
  }
}

TEST_F(SweepAdjudicationsTest, AClaimWhoseIngestStillAwaitsItsOracleIsLeftAlone) {
  queue_orphan();
  {
    // While this mark lives, Rome counts as still awaiting its oracle, and the sweep declines.
    const AwaitingOracleMark awaiting(rome);
    const Written before = written();
    EXPECT_FALSE(ok(sweep().revert_orphan(orphan(paris), at(5))));
    EXPECT_EQ(written(), before);
  }
  // Once the ingest has given up, the claim is an orphan like any other.
  EXPECT_TRUE(ok(sweep().revert_orphan(orphan(paris), at(6))));
  EXPECT_EQ(ledger_of(rome).back().disposition, Disposition::Contested);
}

TEST_F(SweepAdjudicationsTest, AStoreFailureWritesNothing) {
  // These are compared by pointer below, not by text; that works because each case holds one of
  // these two constants.
  const char* kStore = "Persistence error: injected failure: ";
  const char* kPending = "Pending-adjudication store error: injected failure: ";
  struct Case {
    const char* operation;
    bool expired_row;  // else an orphan
    const char* prefix;
  };
  // Each store operation the sweep reaches on one path. Only the orphan path calls list_pending,
  // and only the expired-row path calls mark_expired.
  const Case cases[] = {
      {"begin_atomic", true, kStore},
      {"load_ledger_for_claims", true, kStore},
      {"append_ledger_entry", true, kStore},
      {"mark_expired", true, kPending},  // commits with the entry, or nothing does
      {"commit", true, kStore},
      {"begin_atomic", false, kStore},
      {"load_ledger_for_claims", false, kStore},
      {"list_pending", false, kPending},
      {"append_ledger_entry", false, kStore},
      {"commit", false, kStore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + (c.expired_row ? " (expired row)" : " (orphan)"));
    open_fresh_database();
    if (c.expired_row) {
      queue_conflict();
    } else {
      queue_orphan();
    }
    // Counted before the failure is scheduled. written() reads through the undecorated stores in
    // any case.
    const Written before = written();
    if (c.prefix == kPending) {
      pending->schedule.fail_nth(c.operation);
    } else {
      store->schedule.fail_nth(c.operation);
    }
    auto result = c.expired_row ? sweep().revert_expired_row(row, at(5))
                                : sweep().revert_orphan(orphan(paris), at(5));
    ASSERT_FALSE(result.has_value());
    // The error's text is the store's prefix followed by the name of the failed operation.
    EXPECT_EQ(result.error().display(), c.prefix + std::string(c.operation));
    EXPECT_EQ(written(), before);
    if (c.expired_row) EXPECT_EQ(pending_row(handle)->status, "pending");
    // A new transaction can still begin, so the failed call left none open.
    expect_store_idle();
  }
}

TEST_F(SweepAdjudicationsTest, AFailedExpiryMarkLeavesTheRowForTheNextSweep) {
  queue_conflict();
  pending->schedule.fail_nth("mark_expired");
  auto result = sweep().revert_expired_row(row, at(5));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "Pending-adjudication store error: injected failure: mark_expired");
  // The entry and the row's status commit together: neither is written.
  EXPECT_EQ(ledger_of(rome).size(), 1u);
  EXPECT_EQ(pending_row(handle)->status, "pending");

  // The same row copy, retried at minute 6, now succeeds, because the failed sweep left the row
  // pending.
  EXPECT_TRUE(ok(sweep().revert_expired_row(row, at(6))));
  EXPECT_EQ(ledger_of(rome).back().event_kind, LedgerEventKind::AdjudicationExpired);
  EXPECT_EQ(pending_row(handle)->status, "expired");
}

}  // namespace
}  // namespace vostrel
