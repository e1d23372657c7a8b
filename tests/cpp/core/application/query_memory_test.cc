#include "core/application/query_memory.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/application/reconcile.h"
#include "core/application/use_case_fixture.h"

namespace vostrel {
namespace {

using namespace use_case_test;

class QueryMemoryTest : public UseCaseTest {
 protected:
  BeliefProjection query(Timestamp now, std::optional<Timestamp> as_of = std::nullopt,
                         std::optional<Timestamp> valid_at = std::nullopt) {
    QueryMemoryRequest request{kAgent, kSubject, "city", valid_at, as_of};
    return ok(QueryMemoryUseCase(calibration, store).execute_with_time(request, now)).belief;
  }
};

TEST_F(QueryMemoryTest, LineWithoutClaimsHasNoBelief) {
  const BeliefProjection p = query(at(0));
  EXPECT_EQ(p.status, BeliefStatus::NoBelief);
  EXPECT_FALSE(p.primary.has_value());
  EXPECT_TRUE(p.alternatives.empty());
  EXPECT_EQ(p.staleness, (StalenessFlag{true, "no live claim"}));
}

TEST_F(QueryMemoryTest, AsOfAnEarlierTimeAnswersWhatWasKnownThen) {
  const ClaimRef paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
  const ClaimRef rome = seed(claim_request(Json("Rome")), at(10)).claim_ref;  // Contested
  // Reconciling supersedes Paris in favour of Rome at minute 20.
  (void)ok(ReconcileUseCase(calibration, undecorated_store(), nullptr)
               .execute_at(ReconcileRequest{kAgent, {{kSubject, "city"}}}, at(20)));
  const Timestamp now = days_after(at(0), 45);

  // As of minute 15 neither the bound nor the Superseded entry existed yet.
  const BeliefProjection then = query(now, at(15));
  EXPECT_EQ(then.status, BeliefStatus::Contested);
  ASSERT_EQ(then.alternatives.size(), 2u);
  EXPECT_EQ(then.alternatives[0].claim_ref, paris);
  EXPECT_EQ(then.alternatives[1].claim_ref, rome);
  // Currency is judged against the real now, not the as-of instant.
  EXPECT_EQ(then.alternatives[0].currency_signal.state, CurrencyState::AgingUnconfirmed);

  // Before Rome was stored, Paris stood alone.
  const BeliefProjection earlier = query(now, at(5));
  ASSERT_TRUE(earlier.primary.has_value());
  EXPECT_EQ(earlier.primary->claim_ref, paris);
  EXPECT_EQ(earlier.status, BeliefStatus::TimingUncertain);

  // Today Rome alone is current; its latest entry is Contested.
  const BeliefProjection today = query(now);
  ASSERT_TRUE(today.primary.has_value());
  EXPECT_EQ(today.primary->claim_ref, rome);
  EXPECT_TRUE(today.alternatives.empty());
  EXPECT_EQ(today.status, BeliefStatus::Contested);
  EXPECT_EQ(today.markers, std::vector<Marker>{Marker::Contested});
}

TEST_F(QueryMemoryTest, ValidAtPicksTheClaimOfASuccession) {
  const Timestamp y2020 = Timestamp::from_civil(2020, 1, 1);
  const Timestamp y2021 = Timestamp::from_civil(2021, 1, 1);
  IngestClaimRequest first = claim_request(Json("Paris"));
  first.valid_time = window(y2020, y2021, 0.9f);
  IngestClaimRequest second = claim_request(Json("Rome"));
  second.valid_time = window(y2021, std::nullopt, 0.9f);
  const ClaimRef paris = seed(first, at(0)).claim_ref;
  const IngestClaimResponse rome = seed(second, at(1));
  EXPECT_EQ(rome.disposition, Disposition::CommittedCheap);  // a succession, not a conflict

  const BeliefProjection in_2020 = query(at(2), std::nullopt, Timestamp::from_civil(2020, 6, 1));
  ASSERT_TRUE(in_2020.primary.has_value());
  EXPECT_EQ(in_2020.primary->claim_ref, paris);
  EXPECT_EQ(in_2020.status, BeliefStatus::Resolved);

  const BeliefProjection today = query(at(2));
  ASSERT_TRUE(today.primary.has_value());
  EXPECT_EQ(today.primary->claim_ref, rome.claim_ref);
}

TEST_F(QueryMemoryTest, ReviewFlagsOfTheLineReachTheProjection) {
  const ClaimRef paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
  append_entry(paris, LedgerEventKind::DependentFlaggedPendingReview, Disposition::PendingReview,
               at(10));
  EXPECT_EQ(query(at(20)).markers, std::vector<Marker>{Marker::PendingReview});
  // Entries recorded after the as-of instant are not seen.
  EXPECT_TRUE(query(at(20), at(5)).markers.empty());
}

TEST_F(QueryMemoryTest, AStoreFailureIsAPersistenceError) {
  (void)seed(claim_request(Json("Paris")), at(0));
  // A failed validity-assertion read fails the query too: answering as if the
  // claim had no bound could show a closed claim as current.
  for (const char* operation :
       {"load_subject_line", "load_ledger_for_claims", "load_validity_assertions_for"}) {
    SCOPED_TRACE(operation);
    store->schedule.fail_nth(operation);
    auto result = QueryMemoryUseCase(calibration, store)
                      .execute_with_time(QueryMemoryRequest{kAgent, kSubject, "city", {}, {}}, at(1));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              std::string("Persistence error: injected failure: ") + operation);
  }
}

}  // namespace
}  // namespace vostrel
