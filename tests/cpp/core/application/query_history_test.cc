/*
 * Tests QueryHistoryUseCase on the (kAgent, kSubject, "city") line. Each entry gives a claim's
 * value, its validity bounds, its provenance text, its confidence and a status. A claim's
 * valid_until comes from the next claim in order, and that order is set by a start date when that
 * date is trusted enough, otherwise by recording time. The history helper builds a new use case
 * for each call, so every call reads through the same recording store, whose schedule can fail a
 * chosen operation.
 */
#include "core/application/query_history.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/application/use_case_fixture.h"

namespace vostrel {
namespace {

using namespace use_case_test;

class QueryHistoryTest : public UseCaseTest {
 protected:
  // The helper takes only the query's instant. The agent, subject and predicate are the same for
  // every test.
  MemResult<QueryHistoryResponse> history(Timestamp now) {
    return QueryHistoryUseCase(calibration, store)
        .execute_with_time(QueryHistoryRequest{kAgent, kSubject, "city"}, now);
  }
};

TEST_F(QueryHistoryTest, LineWithoutClaimsReadsNothingElse) {
  EXPECT_TRUE(ok(history(at(0))).entries.empty());
  // The exact call list shows that an empty line ends the query early: no ledger or
  // validity-assertion reads follow.
  EXPECT_EQ(store->schedule.calls(),
            (std::vector<std::string>{"begin_read", "load_subject_line"}));
}

TEST_F(QueryHistoryTest, EachClaimHoldsUntilTheNextTakesOver) {
  const ClaimRef paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
  IngestClaimRequest rome = claim_request(Json("Rome"), "city", ProvenanceLabel::model_derived());
  rome.confidence.value_confidence = 0.6f;
  // Rome is recorded 60 minutes after Paris, and that instant becomes the end of Paris's span.
  const ClaimRef rome_ref = seed(rome, at(60)).claim_ref;

  const std::vector<HistoryEntry> entries = ok(history(at(61))).entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].claim_ref, paris);
  EXPECT_EQ(entries[0].value, Json("Paris"));
  // Paris was sent without a window, so its start is unknown and its end is taken from Rome's
  // recording time, at(60).
  EXPECT_EQ(entries[0].valid_from, std::nullopt);
  EXPECT_EQ(entries[0].valid_until, at(60));
  EXPECT_EQ(entries[0].provenance, "External/UserAsserted");
  // 0.8 is the confidence claim_request gives by default. Rome overrides it with 0.6.
  EXPECT_EQ(entries[0].value_confidence, 0.8f);
  EXPECT_EQ(entries[1].claim_ref, rome_ref);
  EXPECT_EQ(entries[1].valid_until, std::nullopt);
  EXPECT_EQ(entries[1].provenance, "ModelDerived");
  EXPECT_EQ(entries[1].value_confidence, 0.6f);
  // Two live, conflicting claims are both current.
  EXPECT_EQ(entries[0].status, HistoryEntryStatus::Current);
  EXPECT_EQ(entries[1].status, HistoryEntryStatus::Current);
}

// For each confidence, decides whether Rome's 2020 start, recorded in 2024, moves it ahead of
// Paris, which was recorded in 2023 with no start.
TEST_F(QueryHistoryTest, TrustedStartPlacesAClaimBeforeOlderRecords) {
  const Timestamp recorded_2023 = Timestamp::from_civil(2023, 3, 1);
  const Timestamp recorded_2024 = Timestamp::from_civil(2024, 3, 1);
  const Timestamp start_2020 = Timestamp::from_civil(2020, 1, 1);
  struct Case {
    float confidence;
    bool dated_first;
  };
  for (const Case& c : {Case{0.9f, true}, Case{0.5f, false}}) {
    SCOPED_TRACE(c.confidence);
    // Each case starts on an empty database, so the first case's claims cannot show up in the
    // second.
    open_fresh_database();
    const ClaimRef undated = seed(claim_request(Json("Paris")), recorded_2023).claim_ref;
    IngestClaimRequest request = claim_request(Json("Rome"));
    // 0.9 counts as a trusted start and 0.5 does not, so the same window orders the line two
    // different ways.
    request.valid_time = window(start_2020, std::nullopt, c.confidence);
    const ClaimRef dated = seed(request, recorded_2024).claim_ref;

    const std::vector<HistoryEntry> entries = ok(history(recorded_2024)).entries;
    ASSERT_EQ(entries.size(), 2u);
    const HistoryEntry& first = entries[0];
    const HistoryEntry& second = entries[1];
    if (c.dated_first) {
      EXPECT_EQ(first.claim_ref, dated);
      // Placed first, Rome's span runs until Paris's recording in 2023. Ordered by recording time
      // instead, Paris runs until Rome's recording in 2024.
      EXPECT_EQ(first.valid_until, recorded_2023);
      EXPECT_EQ(second.claim_ref, undated);
    } else {
      EXPECT_EQ(first.claim_ref, undated);
      EXPECT_EQ(first.valid_until, recorded_2024);
      EXPECT_EQ(second.claim_ref, dated);
    }
    // The claim's own start is shown whatever placed it.
    EXPECT_EQ((c.dated_first ? first : second).valid_from, start_2020);
  }
}

// A quarantined claim still appears in the history, but its status marks it as no longer in force.
TEST_F(QueryHistoryTest, QuarantinedClaimIsListedAsSuperseded) {
  const ClaimRef paris = seed(claim_request(Json("Paris")), at(0)).claim_ref;
  IngestClaimRequest incoherent = claim_request(Json("Rome"));
  incoherent.valid_time =
      window(Timestamp::from_civil(2024, 5, 2), Timestamp::from_civil(2024, 5, 1), 0.9f);
  const ClaimRef rome = seed(incoherent, at(1)).claim_ref;

  const std::vector<HistoryEntry> entries = ok(history(at(2))).entries;
  ASSERT_EQ(entries.size(), 2u);
  // 2 May 2024 comes before at(0), 3 May 2024 10:00, so Rome is listed ahead of Paris even though
  // it was recorded later.
  EXPECT_EQ(entries[0].claim_ref, rome);  // placed by its trusted start, 2 May
  EXPECT_EQ(entries[0].status, HistoryEntryStatus::Superseded);
  EXPECT_EQ(entries[1].claim_ref, paris);
  EXPECT_EQ(entries[1].status, HistoryEntryStatus::Current);
}

TEST_F(QueryHistoryTest, AStoreFailureIsAPersistenceError) {
  (void)seed(claim_request(Json("Paris")), at(0));
  // Any one of these three reads failing must fail the whole call, and the error message names the
  // read that failed.
  for (const char* operation :
       {"load_subject_line", "load_ledger_for_claims", "load_validity_assertions_for"}) {
    SCOPED_TRACE(operation);
    store->schedule.fail_nth(operation);
    auto result = history(at(1));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              std::string("Persistence error: injected failure: ") + operation);
  }
}

}  // namespace
}  // namespace vostrel
