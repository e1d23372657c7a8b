/*
 * Tests ReconcileUseCase, which re-examines the live claims on each requested (subject, predicate)
 * line and returns an outcome for each claim it examines, plus a count of oracle escalations. A
 * quiet claim gets a cheap-path CommittedCheap entry. When two claims conflict, the older one is
 * resolved and then superseded by a bound at the call's instant, and the newer one becomes
 * Contested, or Queued when an oracle is given. A supersession also flags the superseded claim's
 * DependsOn dependents for review. Every write for every line goes into one unit: if any store
 * step fails, nothing is written.
 */
#include "core/application/reconcile.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/application/query_memory.h"
#include "core/application/use_case_fixture.h"
#include "core/noop.h"

namespace vostrel {
namespace {

using namespace use_case_test;

using Outcomes = std::vector<std::pair<ClaimRef, Disposition>>;

class ReconcileTest : public UseCaseTest {
 protected:
  // The helper builds a new use case for each call. With no oracle given, conflicts cannot be
  // escalated to one and end up Contested.
  MemResult<ReconcileResponse> reconcile_lines(
      std::vector<std::pair<std::string, std::string>> lines, Timestamp now,
      std::shared_ptr<OraclePort> oracle = nullptr) {
    return ReconcileUseCase(calibration, store, std::move(oracle))
        .execute_at(ReconcileRequest{kAgent, std::move(lines)}, now);
  }
  MemResult<ReconcileResponse> reconcile_city(Timestamp now,
                                              std::shared_ptr<OraclePort> oracle = nullptr) {
    return reconcile_lines({{kSubject, "city"}}, now, std::move(oracle));
  }
};

// Covers both entry points: execute, which reads its own clock, and execute_at.
TEST_F(ReconcileTest, EmptyRequestAnswersAtOnceWithoutTouchingTheStore) {
  for (bool with_clock : {true, false}) {
    ReconcileUseCase use_case(calibration, store, nullptr);
    const ReconcileResponse response =
        ok(with_clock ? use_case.execute(ReconcileRequest{kAgent, {}})
                      : use_case.execute_at(ReconcileRequest{kAgent, {}}, at(0)));
    EXPECT_TRUE(response.outcomes.empty());
    EXPECT_EQ(response.oracle_escalations, 0u);
  }
  // An empty line list must return before even opening a read.
  EXPECT_TRUE(store->schedule.calls().empty());
}

TEST_F(ReconcileTest, LineWithoutClaimsContributesNothing) {
  const ReconcileResponse response = ok(reconcile_city(at(0)));
  EXPECT_TRUE(response.outcomes.empty());
  // A line with no claims gives no outcome and writes no ledger entry.
  EXPECT_TRUE(whole_ledger().empty());
}

TEST_F(ReconcileTest, QuietLineReconfirmsItsClaim) {
  const ClaimRef paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
  const ReconcileResponse response = ok(reconcile_city(at(5)));
  EXPECT_EQ(response.outcomes, (Outcomes{{paris, Disposition::CommittedCheap}}));
  EXPECT_EQ(response.oracle_escalations, 0u);

  const std::vector<LedgerEntry> entries = ledger_of(paris);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].event_kind, LedgerEventKind::AdjudicationResolved);
  EXPECT_EQ(entries[1].disposition, Disposition::CommittedCheap);
  EXPECT_EQ(entries[1].recorded_at, at(5));
  // A claim with no rival is reconfirmed on the cheap path, and its new entry is stamped with the
  // reconcile instant.
  EXPECT_EQ(rationale_text(entries[1]), R"({"route":"cheap_path"})");
}

TEST_F(ReconcileTest, ConflictSupersedesTheIncumbentOnceAndForAll) {
  const ClaimRef paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
  const ClaimRef rome = seed(claim_request(Json("Rome")), at(1)).claim_ref;
  // The extra 250,000,000 ns shows up below as the ".250" milliseconds in bound_at,
  // 2024-05-03T10:05:00.250.
  const Timestamp now = at(5, 250'000'000);

  const ReconcileResponse response = ok(reconcile_city(now));
  EXPECT_EQ(response.outcomes, (Outcomes{{paris, Disposition::CommittedCheap},
                                         {rome, Disposition::Contested}}));
  // The conflict counts as one escalation even though no oracle was there to receive it.
  EXPECT_EQ(response.oracle_escalations, 1u);

  const std::vector<ValidityAssertion> bounds = assertions_of(paris);
  ASSERT_EQ(bounds.size(), 1u);
  EXPECT_EQ(bounds[0].kind, AssertionKind::bound(now));
  EXPECT_EQ(bounds[0].asserted_at, now);

  // The incumbent gets its verdict and then its supersession, at one instant.
  ASSERT_EQ(store->appended_entries.size(), 3u);
  EXPECT_EQ(store->appended_entries[0].claim_ref, paris);
  EXPECT_EQ(store->appended_entries[0].event_kind, LedgerEventKind::AdjudicationResolved);
  EXPECT_EQ(store->appended_entries[1].claim_ref, rome);
  EXPECT_EQ(store->appended_entries[2].claim_ref, paris);
  EXPECT_EQ(store->appended_entries[2].event_kind, LedgerEventKind::ValidityAsserted);
  const std::vector<LedgerEntry> entries = ledger_of(paris);
  ASSERT_EQ(entries.size(), 3u);
  // Finds the two entries by their kind, because they share one timestamp and their order as read
  // back is not fixed.
  const LedgerEntry* resolved = nullptr;
  const LedgerEntry* superseded = nullptr;
  for (const LedgerEntry& e : entries) {
    if (e.event_kind == LedgerEventKind::AdjudicationResolved) resolved = &e;
    if (e.event_kind == LedgerEventKind::ValidityAsserted) superseded = &e;
  }
  ASSERT_NE(resolved, nullptr);
  ASSERT_NE(superseded, nullptr);
  EXPECT_EQ(resolved->disposition, Disposition::CommittedCheap);
  EXPECT_EQ(resolved->recorded_at, now);
  EXPECT_EQ(superseded->disposition, Disposition::Superseded);
  EXPECT_EQ(superseded->recorded_at, now);
  EXPECT_EQ(rationale_text(*superseded),
            R"({"bound_at":"2024-05-03T10:05:00.250+00:00","event":"supersession",)"
            R"("overturning_claim":")" + rome.to_string() + R"("})");
  const std::vector<LedgerEntry> rome_entries = ledger_of(rome);
  ASSERT_EQ(rome_entries.size(), 2u);
  // 0.800000011920929 is the float 0.8 widened to a double.
  EXPECT_EQ(rationale_text(rome_entries[1]),
            R"({"conflict_type":"SameLineConflict","measured_confidence":0.800000011920929,)"
            R"("oracle_present":false,"route":"heavy_path_contested_oracle_absent"})");

  // Whichever of the two equal-time entries counts as latest, the bound keeps
  // the old incumbent out: a query shows Rome alone...
  const BeliefProjection belief =
      ok(QueryMemoryUseCase(calibration, store)
             .execute_with_time(QueryMemoryRequest{kAgent, kSubject, "city", {}, {}}, at(6)))
          .belief;
  ASSERT_TRUE(belief.primary.has_value());
  EXPECT_EQ(belief.primary->claim_ref, rome);
  EXPECT_TRUE(belief.alternatives.empty());

  // ...and reconciling again examines Rome alone and supersedes nothing.
  const ReconcileResponse again = ok(reconcile_city(at(7)));
  EXPECT_EQ(again.outcomes, (Outcomes{{rome, Disposition::CommittedCheap}}));
  EXPECT_EQ(again.oracle_escalations, 0u);
  EXPECT_EQ(ledger_of(paris).size(), 3u);
}

// With an oracle present the challenger is queued instead of contested, and the incumbent is still
// bounded.
TEST_F(ReconcileTest, WithOracleTheChallengerIsQueued) {
  const ClaimRef paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
  const ClaimRef rome = seed(claim_request(Json("Rome")), at(1)).claim_ref;
  const ReconcileResponse response = ok(reconcile_city(at(5), std::make_shared<NoOpOracle>()));
  EXPECT_EQ(response.outcomes, (Outcomes{{paris, Disposition::CommittedCheap},
                                         {rome, Disposition::QueuedForAdjudication}}));
  EXPECT_EQ(response.oracle_escalations, 1u);
  EXPECT_EQ(assertions_of(paris).size(), 1u);
}

TEST_F(ReconcileTest, SupersessionFlagsTheIncumbentsDependents) {
  const ClaimRef paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
  const ClaimRef rome = seed(claim_request(Json("Rome")), at(1)).claim_ref;
  const ClaimRef commute = seed(claim_request(Json("train"), "commute"), at(2)).claim_ref;
  {
    // Makes commute depend on Paris, so that superseding Paris has to reach commute.
    auto txn = ok(db().begin_atomic(kAgent));
    (void)ok(db().append_claim_edge(
        *txn, ClaimEdge{Uuid::new_random(), kAgent, commute, paris, EdgeKind::DependsOn, at(2)}));
    (void)ok(db().commit(std::move(txn)));
  }
  (void)ok(reconcile_city(at(5)));
  const std::vector<LedgerEntry> entries = ledger_of(commute);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].event_kind, LedgerEventKind::DependentFlaggedPendingReview);
  // The cascade entry names both the claim that won and the parent it replaced.
  EXPECT_EQ(rationale_text(entries[1]),
            R"({"event":"depends_on_cascade","overturning_claim":")" + rome.to_string() +
                R"(","superseded_parent":")" + paris.to_string() + R"("})");
}

// Two claims with back-to-back windows are a succession, not a conflict. What reconcile does
// depends on whether either window still holds at at(5), in 2024.
TEST_F(ReconcileTest, SuccessionIsResolvedAtTheCallsInstant) {
  const Timestamp y2020 = Timestamp::from_civil(2020, 1, 1);
  const Timestamp y2021 = Timestamp::from_civil(2021, 1, 1);
  const Timestamp y2022 = Timestamp::from_civil(2022, 1, 1);
  struct Case {
    const char* name;
    std::optional<Timestamp> second_end;
    bool newer_current;
  };
  for (const Case& c : {Case{"newer window holds now", std::nullopt, true},
                        Case{"both windows over", y2022, false}}) {
    SCOPED_TRACE(c.name);
    open_fresh_database();
    IngestClaimRequest older = claim_request(Json("Paris"));
    older.valid_time = window(y2020, y2021, 0.9f);
    IngestClaimRequest newer = claim_request(Json("Rome"));
    newer.valid_time = window(y2021, c.second_end, 0.9f);
    (void)seed(older, at(0));
    const ClaimRef rome = seed(newer, at(1)).claim_ref;

    const ReconcileResponse response = ok(reconcile_city(at(5)));
    const Outcomes want =
        c.newer_current ? Outcomes{{rome, Disposition::CommittedCheap}} : Outcomes{};
    EXPECT_EQ(response.outcomes, want);
    EXPECT_EQ(response.oracle_escalations, 0u);
  }
}

TEST_F(ReconcileTest, SupersededClaimIsNotExamined) {
  const ClaimRef paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
  // Once a claim's latest entry is Superseded it is no longer live, so reconcile skips it.
  append_entry(paris, LedgerEventKind::ValidityAsserted, Disposition::Superseded, at(1));
  EXPECT_TRUE(ok(reconcile_city(at(5))).outcomes.empty());
}

TEST_F(ReconcileTest, AFailureWritesNothingForAnyLine) {
  const ClaimRef paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
  (void)seed(claim_request(Json("Rome")), at(1));
  (void)seed(claim_request(Json("baker"), "job"), at(0));
  struct Case {
    const char* operation;
    std::size_t nth;
  };
  // Reads of either line, the supersession's bound, and the second line's
  // entry (the fourth of the call, after the first line's two and Paris's
  // Superseded entry).
  const Case cases[] = {
      {"load_subject_line", 2},    {"load_ledger_for_claims", 2},
      {"load_validity_assertions_for", 1}, {"load_edges_for", 1},
      {"begin_atomic", 1},         {"append_ledger_entry", 4},
      {"append_validity_assertion", 1},    {"commit", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    const Written before = written();
    store->schedule.fail_nth(c.operation, c.nth);
    auto result = reconcile_lines({{kSubject, "city"}, {kSubject, "job"}}, at(5));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              std::string("Persistence error: injected failure: ") + c.operation);
    EXPECT_EQ(written(), before);
    expect_store_idle();
  }
  // The call goes through once nothing fails.
  EXPECT_EQ(ok(reconcile_lines({{kSubject, "city"}, {kSubject, "job"}}, at(5))).outcomes.size(), 3u);
  // Just one bound on Paris means none of the failed runs left a bound behind.
  EXPECT_EQ(assertions_of(paris).size(), 1u);
}

}  // namespace
}  // namespace vostrel
