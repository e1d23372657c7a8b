/*
 * Tests SubmitAdjudicationUseCase, which applies an oracle verdict to a pending request opened
 * when Rome was queued against Paris. Affirm bounds the incumbent and commits the challenger, Deny
 * bounds only the challenger, and Unknown marks both Contested. Each outcome marks the pending row
 * resolved. A handle that is unknown, already closed or expired gives HandleNotFound. An expired
 * handle first has its challenger reverted to Contested and its row marked expired. The ledger
 * writes, the bound and the pending row's status commit together, so a failure at any step leaves
 * the ledger and the row as they were, and the same verdict can be submitted again. A last test
 * checks latest_disposition_from_ledger on its own.
 */
#include "core/application/submit_adjudication.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/application/use_case_fixture.h"
#include "fakes/fake_oracles.h"

namespace vostrel {
namespace {

using namespace use_case_test;

class SubmitAdjudicationTest : public UseCaseTest {
 protected:
  // Paris at minute 0, then Rome queued against it at minute 1 with a
  // pending request under `handle`.
  void queue_conflict() {
    // Paris and Rome are written through paths other than store. The failure schedule and
    // store->appended_entries then count only the submission's own calls.
    paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
    auto oracle = std::make_shared<fakes::RecordingOracle>(handle);
    rome = ok(IngestClaimUseCase(calibration, undecorated_store(), oracle, pending)
                  .execute_with_time(claim_request(Json("Rome")), at(1)))
               .claim_ref;
    // The queued ingest must have opened a pending row under the handle the oracle returned.
    ASSERT_TRUE(pending_row(handle).has_value());
  }

  MemResult<AdjudicationOutcome> submit(AdjudicationVerdict verdict, Timestamp when,
                                        ProvenanceLabel evidence = user_asserted()) {
    // A new use case is built for each submission, over the same store and pending store.
    return SubmitAdjudicationUseCase(store, pending)
        .execute(AdjudicationResponse{handle, verdict, evidence}, when);
  }

  // The entries of `claim` written at `when`.
  std::vector<LedgerEntry> entries_at(const ClaimRef& claim, Timestamp when) {
    std::vector<LedgerEntry> out;
    for (const LedgerEntry& e : ledger_of(claim)) {
      if (e.recorded_at == when) out.push_back(e);
    }
    return out;
  }

  // Throws if the handle has no pending row, since value() is called on an empty optional.
  std::string status() { return pending_row(handle).value().status; }

  // Each test gets a new handle. It stays the same across open_fresh_database calls inside one
  // test.
  const Uuid handle = Uuid::new_random();
  ClaimRef paris;
  ClaimRef rome;
};

// The evidence provenance is written into the challenger's rationale, while the incumbent's bound
// always carries ExternalFirstHand, whatever the evidence was.
TEST_F(SubmitAdjudicationTest, AffirmBoundsTheIncumbentAndCommitsTheChallenger) {
  struct Case {
    ProvenanceLabel evidence;
    const char* evidence_text;
  };
  const Case cases[] = {
      {user_asserted(), R"({"kind":"UserAsserted","type":"External"})"},
      {ProvenanceLabel::model_derived(), R"({"type":"ModelDerived"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.evidence_text);
    open_fresh_database();
    queue_conflict();
    // at(10) plus 250 ms is 10:10:00.250 on 3 May 2024, the bound_at expected below.
    const Timestamp when = at(10, 250'000'000);
    const AdjudicationOutcome outcome = ok(submit(AdjudicationVerdict::Affirm, when, c.evidence));
    EXPECT_EQ(outcome, (AdjudicationOutcome{handle, Disposition::CommittedCheap, rome}));

    const std::vector<ValidityAssertion> bounds = assertions_of(paris);
    ASSERT_EQ(bounds.size(), 1u);
    EXPECT_EQ(bounds[0].kind, AssertionKind::bound(when));
    EXPECT_EQ(bounds[0].asserted_at, when);
    EXPECT_EQ(bounds[0].provenance, ProvenanceLabel::external(ExternalKind::ExternalFirstHand));

    const std::vector<LedgerEntry> incumbent = entries_at(paris, when);
    ASSERT_EQ(incumbent.size(), 1u);
    EXPECT_EQ(incumbent[0].event_kind, LedgerEventKind::ValidityAsserted);
    EXPECT_EQ(incumbent[0].disposition, Disposition::Superseded);
    EXPECT_EQ(rationale_text(incumbent[0]),
              R"({"bound_at":"2024-05-03T10:10:00.250+00:00","event":"oracle_supersession",)"
              R"("overturning_claim":")" + rome.to_string() + R"("})");

    const std::vector<LedgerEntry> challenger = entries_at(rome, when);
    ASSERT_EQ(challenger.size(), 1u);
    EXPECT_EQ(challenger[0].event_kind, LedgerEventKind::AdjudicationResolved);
    EXPECT_EQ(challenger[0].disposition, Disposition::CommittedCheap);
    EXPECT_EQ(rationale_text(challenger[0]),
              std::string(R"({"event":"oracle_affirm","evidence_provenance":)") +
                  c.evidence_text + R"(,"verdict":"Affirm"})");
    // Affirm writes no bound on the challenger.
    EXPECT_TRUE(assertions_of(rome).empty());
    EXPECT_EQ(status(), "resolved");
  }
}

// A denial bounds the challenger alone. Its rationale names Paris as the claim that overturned it,
// and Paris gets no new entry and no bound.
TEST_F(SubmitAdjudicationTest, DenyBoundsTheChallengerOnly) {
  queue_conflict();
  const AdjudicationOutcome outcome = ok(submit(AdjudicationVerdict::Deny, at(10)));
  EXPECT_EQ(outcome, (AdjudicationOutcome{handle, Disposition::Superseded, rome}));

  ASSERT_EQ(assertions_of(rome).size(), 1u);
  const std::vector<LedgerEntry> challenger = entries_at(rome, at(10));
  ASSERT_EQ(challenger.size(), 1u);
  EXPECT_EQ(challenger[0].disposition, Disposition::Superseded);
  EXPECT_EQ(rationale_text(challenger[0]),
            R"({"bound_at":"2024-05-03T10:10:00+00:00","event":"oracle_supersession",)"
            R"("overturning_claim":")" + paris.to_string() + R"("})");
  EXPECT_TRUE(assertions_of(paris).empty());
  EXPECT_TRUE(entries_at(paris, at(10)).empty());
  EXPECT_EQ(status(), "resolved");
}

// Unknown resolves nothing: both claims get an oracle_abstain entry marked Contested, and neither
// is bounded.
TEST_F(SubmitAdjudicationTest, UnknownLeavesBothContested) {
  queue_conflict();
  const AdjudicationOutcome outcome = ok(submit(AdjudicationVerdict::Unknown, at(10)));
  EXPECT_EQ(outcome, (AdjudicationOutcome{handle, Disposition::Contested, rome}));
  // The challenger's entry is written first.
  ASSERT_EQ(store->appended_entries.size(), 2u);
  EXPECT_EQ(store->appended_entries[0].claim_ref, rome);
  EXPECT_EQ(store->appended_entries[1].claim_ref, paris);
  for (const ClaimRef& claim : {rome, paris}) {
    const std::vector<LedgerEntry> entries = entries_at(claim, at(10));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].event_kind, LedgerEventKind::AdjudicationResolved);
    EXPECT_EQ(entries[0].disposition, Disposition::Contested);
    EXPECT_EQ(rationale_text(entries[0]), R"({"event":"oracle_abstain","verdict":"Unknown"})");
    EXPECT_TRUE(assertions_of(claim).empty());
  }
}

// A resolved handle and a handle that was never issued are both rejected before anything is
// written.
TEST_F(SubmitAdjudicationTest, ClosedOrUnknownHandleIsNotFoundAndWritesNothing) {
  queue_conflict();
  (void)ok(submit(AdjudicationVerdict::Affirm, at(10)));
  const Written before = written();

  auto again = submit(AdjudicationVerdict::Deny, at(11));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), MemError::Kind::HandleNotFound);
  EXPECT_EQ(written(), before);

  const Uuid stranger = Uuid::new_random();
  auto unknown = SubmitAdjudicationUseCase(store, pending)
                     .execute(AdjudicationResponse{stranger, AdjudicationVerdict::Affirm,
                                                   user_asserted()},
                              at(12));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().display(), "Adjudication handle not found: " + stranger.to_string());
  EXPECT_EQ(written(), before);
}

TEST_F(SubmitAdjudicationTest, ExpiredRequestIsRevertedInsteadOfApplied) {
  // With a 60-second TTL and the queue opened at at(1), the row expires at at(2), 10:02:00.
  calibration.adjudication_ttl = Duration{60, 0};
  queue_conflict();
  ASSERT_EQ(pending_row(handle)->expires_at, at(2));

  // Expiry at exactly the submission time counts as expired.
  auto result = submit(AdjudicationVerdict::Affirm, at(2));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Adjudication handle not found: " + handle.to_string());

  const std::vector<LedgerEntry> entries = entries_at(rome, at(2));
  ASSERT_EQ(entries.size(), 1u);
  // Refusing an expired handle still writes one entry: the challenger reverts to Contested. Paris
  // gets no bound, and the row is marked expired.
  EXPECT_EQ(entries[0].event_kind, LedgerEventKind::AdjudicationExpired);
  EXPECT_EQ(entries[0].disposition, Disposition::Contested);
  EXPECT_EQ(rationale_text(entries[0]),
            R"({"event":"adjudication_ttl_expired_lazy","expired_at":"2024-05-03T10:02:00+00:00",)"
            R"("handle_id":")" + handle.to_string() + R"(","incumbent_claim_ref":")" +
                paris.to_string() + R"("})");
  EXPECT_TRUE(assertions_of(paris).empty());
  EXPECT_EQ(status(), "expired");

  // The challenger is no longer queued: a later submission writes nothing.
  const Written before = written();
  auto later = submit(AdjudicationVerdict::Affirm, at(3));
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().kind(), MemError::Kind::HandleNotFound);
  EXPECT_EQ(written(), before);
}

// The cases follow the submission's path in order. get_pending runs twice, first to find the row's
// agent and then again inside the transaction. Each failure must leave the ledger unchanged and
// the row pending.
TEST_F(SubmitAdjudicationTest, AFailureBeforeTheCommitWritesNothing) {
  queue_conflict();
  struct Case {
    const char* operation;
    std::size_t nth;
    const char* prefix;
  };
  // The error prefix shows which store failed, the main store or the pending-adjudication store.
  const char* kStore = "Persistence error: injected failure: ";
  const char* kPending = "Pending-adjudication store error: injected failure: ";
  const Case cases[] = {
      {"begin_read", 1, kStore},
      {"get_pending", 1, kPending},  // the lookup that finds the row's agent
      {"begin_atomic", 1, kStore},
      {"get_pending", 2, kPending},  // the row read again in the transaction
      {"load_ledger_for_claims", 1, kStore},
      {"load_edges_for", 1, kStore},
      {"load_edges_for", 2, kStore},
      {"append_validity_assertion", 1, kStore},
      {"append_ledger_entry", 2, kStore},  // the challenger's entry, after the incumbent's
      {"mark_resolved", 1, kPending},      // commits with the verdict, or nothing does
      {"commit", 1, kStore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " #" + std::to_string(c.nth));
    const Written before = written();
    // This compares pointers, which works because every pending case stores kPending itself.
    if (c.prefix == kPending) {
      pending->schedule.fail_nth(c.operation, c.nth);
    } else {
      store->schedule.fail_nth(c.operation, c.nth);
    }
    auto result = submit(AdjudicationVerdict::Affirm, at(10));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.prefix + std::string(c.operation));
    EXPECT_EQ(written(), before);
    EXPECT_EQ(status(), "pending");
    expect_store_idle();
  }
}

// A failed mark_resolved rolls back the whole verdict, so a second submission a minute later
// applies it in full.
TEST_F(SubmitAdjudicationTest, AFailedResolutionMarkLeavesTheRequestOpenForAnotherTry) {
  queue_conflict();
  pending->schedule.fail_nth("mark_resolved");
  auto result = submit(AdjudicationVerdict::Affirm, at(10));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "Pending-adjudication store error: injected failure: mark_resolved");
  // The verdict and the row's status commit together: neither is written.
  EXPECT_TRUE(assertions_of(paris).empty());
  EXPECT_TRUE(entries_at(rome, at(10)).empty());
  EXPECT_EQ(status(), "pending");

  auto again = submit(AdjudicationVerdict::Affirm, at(11));
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(assertions_of(paris).size(), 1u);
  EXPECT_EQ(status(), "resolved");
}

// For claim a, latest_disposition_from_ledger returns the disposition of the entry with the
// greatest recorded_at. On equal times the entry later in the vector wins, entries for other
// claims are ignored, and it returns nullopt when a has no entry.
TEST(LatestDispositionFromLedgerTest, GreatestTimeWinsAndTheLaterEntryBreaksTies) {
  const ClaimRef a = ClaimRef::new_random();
  const ClaimRef b = ClaimRef::new_random();
  auto entry = [](ClaimRef claim, Disposition d, Timestamp when) {
    return LedgerEntry{Uuid::new_random(), kAgent, claim, LedgerEventKind::ClaimCommitted, d,
                       std::nullopt, when};
  };
  struct Case {
    const char* name;
    std::vector<LedgerEntry> entries;
    std::optional<Disposition> want;
  };
  const Case cases[] = {
      {"no entry", {entry(b, Disposition::Contested, at(1))}, std::nullopt},
      {"later time",
       {entry(a, Disposition::Contested, at(2)), entry(a, Disposition::QueuedForAdjudication, at(1))},
       Disposition::Contested},
      {"equal times",
       {entry(a, Disposition::QueuedForAdjudication, at(1)), entry(a, Disposition::Contested, at(1)),
        entry(b, Disposition::Superseded, at(3))},
       Disposition::Contested},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(latest_disposition_from_ledger(c.entries, a), c.want);
  }
}

}  // namespace
}  // namespace vostrel
