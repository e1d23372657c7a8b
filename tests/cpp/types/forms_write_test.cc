/*
 * Checks the JSON text written for each record form: a claim, valid times, provenance labels, a
 * belief, a projection, a ledger entry, an adjudication request and outcome, and a subject line.
 * Most cases go through to_json_text. The projection and the outcome are written through a
 * JsonTextSink with write_record, and the test reads the sink's text. The expected strings fix the
 * exact key order and null handling. They also fix how numbers, timestamps and strings are
 * spelled. Records come from the shared fixtures, and some fields are changed before writing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "record_fixtures.h"
#include "types/forms.h"

namespace vostrel {
namespace {

using testing::sample_claim;
using testing::sample_claim_json;
using testing::uuid_of;

// The whole text is compared, so any change to key order, spacing or default values fails here.
TEST(FormsWriteTest, ClaimHasItsThirteenKeysInOrder) {
  EXPECT_EQ(to_json_text(sample_claim()), sample_claim_json());
}

// Filling the lineage fields puts values in place of the defaults ([], null, null). The first
// search shows the metadata keys come out sorted ("a" before "z"), not in parse order, and they
// are the last keys of the claim.
TEST(FormsWriteTest, ClaimOptionalsAndLineage) {
  Claim c = sample_claim();
  c.derived_from = {uuid_of("22222222-2222-4222-8222-222222222222"),
                    uuid_of("00000000-0000-4000-8000-000000000001")};
  c.metadata = Json::parse(R"({"z":1,"a":[true]})");
  c.snapshot_schema_version = 3;
  c.external_anchor = ExternalAnchor{uuid_of("22222222-2222-4222-8222-222222222222"), 2};
  const std::string text = to_json_text(c);
  // Both lineage ids are kept in the order they were assigned, not sorted.
  EXPECT_NE(text.find(R"("derived_from":["22222222-2222-4222-8222-222222222222",)"
                      R"("00000000-0000-4000-8000-000000000001"],)"
                      R"("metadata":{"a":[true],"z":1},"snapshot_schema_version":3})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("external_anchor":{"nearest_external_anchor":)"
                      R"("22222222-2222-4222-8222-222222222222","derivation_depth":2})"),
            std::string::npos)
      << text;
}

// A granularity key is written only when it is set, and start and end are always written, as null
// when absent.
TEST(FormsWriteTest, ValidTimeLeavesOutAbsentGranularities) {
  struct Case {
    ValidTime vt;
    const char* text;
  };
  const auto start = Timestamp::from_civil(2020, 3, 1);
  // 1000 ns is expected as ".000001" and the whole-second start has no fraction. The ledger test
  // expects 500000000 ns as ".500", so the fraction is padded to a group of three digits.
  const auto end = Timestamp::from_civil(2021, 1, 1, 0, 0, 0, 1000);
  for (const Case& c : {
           // The float 0.8f is expected as 0.8, its short form, not as the widened double
           // 0.800000011920929.
           Case{{start, std::nullopt, 0.8f, std::nullopt, std::nullopt},
                R"({"start":"2020-03-01T00:00:00Z","end":null,"valid_time_confidence":0.8})"},
           Case{{start, std::nullopt, 0.8f, DateGranularity::Month, std::nullopt},
                R"({"start":"2020-03-01T00:00:00Z","end":null,"valid_time_confidence":0.8,)"
                R"("start_granularity":"month"})"},
           Case{{std::nullopt, end, 1.0f, std::nullopt, DateGranularity::Instant},
                R"({"start":null,"end":"2021-01-01T00:00:00.000001Z","valid_time_confidence":1.0,)"
                R"("end_granularity":"instant"})"},
           Case{{start, end, 0.0f, DateGranularity::Year, DateGranularity::Day},
                R"({"start":"2020-03-01T00:00:00Z","end":"2021-01-01T00:00:00.000001Z",)"
                R"("valid_time_confidence":0.0,"start_granularity":"year","end_granularity":"day"})"},
           Case{{std::nullopt, std::nullopt, std::numeric_limits<float>::quiet_NaN(), std::nullopt,
                 std::nullopt},
                R"({"start":null,"end":null,"valid_time_confidence":null})"},
       }) {
    // The expected text labels each loop pass, so a failure names the case that broke.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_json_text(c.vt), c.text);
  }
}

// Every label starts with "type". Only the External variant carries a second key, "kind".
TEST(FormsWriteTest, ProvenanceLabelsWriteTypeFirst) {
  struct Case {
    ProvenanceLabel label;
    const char* text;
  };
  for (const Case& c : {
           Case{ProvenanceLabel::external(ExternalKind::UserAsserted),
                R"({"type":"External","kind":"UserAsserted"})"},
           Case{ProvenanceLabel::external(ExternalKind::ExternalFirstHand),
                R"({"type":"External","kind":"ExternalFirstHand"})"},
           Case{ProvenanceLabel::recall_reentry(), R"({"type":"RecallReEntry"})"},
           Case{ProvenanceLabel::model_derived(), R"({"type":"ModelDerived"})"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_json_text(c.label), c.text);
  }
}

// The belief keeps the claim's ref, fact, provenance, valid time, confidence and criticality. It
// drops agent_id, cardinality, anchor and lineage. Its currency signal takes last_refreshed_at
// from the claim's transaction_time, with state Fresh and a count of 0.
TEST(FormsWriteTest, BeliefFromClaimHasEightKeysAndAFreshSignal) {
  const Belief b = claim_to_belief(sample_claim());
  EXPECT_EQ(to_json_text(b),
            R"({"claim_ref":"11111111-1111-4111-8111-111111111111",)"
            R"("fact":{"subject":"alice","predicate":"city","value":"Paris"},)"
            R"("provenance":{"type":"External","kind":"UserAsserted"},)"
            R"("valid_time":{"start":"2020-03-01T00:00:00Z","end":null,"valid_time_confidence":0.8},)"
            R"("transaction_time":"2024-05-03T10:15:00Z",)"
            R"("confidence":{"value_confidence":0.9,"valid_time_confidence":0.8},)"
            R"("currency_signal":{"last_refreshed_at":"2024-05-03T10:15:00Z","state":"Fresh",)"
            R"("corroboration_count":0},"criticality":"High"})");
}

// A default-constructed projection whose primary is never assigned writes "primary":null. An empty
// alternatives list writes [].
TEST(FormsWriteTest, ProjectionWithoutPrimaryWritesNull) {
  BeliefProjection p;
  p.status = BeliefStatus::Contested;
  p.alternatives = {};
  p.currency = CurrencyState::AgingUnconfirmed;
  p.criticality = Criticality::Medium;
  // The reason text is copied as given; its "+00:00" form is not reformatted into the "Z"
  // timestamp style.
  p.staleness = StalenessFlag{true, "decayed since 2024-05-03T10:15:00+00:00"};
  p.markers = {Marker::Contested, Marker::LowDerivationAnchor};
  JsonTextSink sink;
  write_record(sink, p);
  EXPECT_EQ(sink.text(),
            R"({"status":"Contested","primary":null,"alternatives":[],)"
            R"("currency":"AgingUnconfirmed","criticality":"Medium",)"
            R"("staleness":{"is_stale":true,"reason":"decayed since 2024-05-03T10:15:00+00:00"},)"
            R"("markers":["Contested","LowDerivationAnchor"]})");
}

// An unset rationale writes null. After it is set, the same entry is written again with parsed
// JSON in that slot.
TEST(FormsWriteTest, LedgerEntryWritesNullRationale) {
  LedgerEntry e;
  e.entry_id = uuid_of("33333333-3333-4333-8333-333333333333");
  e.agent_id = "a-1";
  e.claim_ref = uuid_of("11111111-1111-4111-8111-111111111111");
  e.event_kind = LedgerEventKind::DependentFlaggedPendingReview;
  e.disposition = Disposition::PendingReview;
  e.recorded_at = Timestamp::from_civil(2024, 5, 3, 10, 15, 0, 500000000);
  const char* prefix =
      R"({"entry_id":"33333333-3333-4333-8333-333333333333","agent_id":"a-1",)"
      R"("claim_ref":"11111111-1111-4111-8111-111111111111",)"
      R"("event_kind":"DependentFlaggedPendingReview","disposition":"PendingReview",)";
  EXPECT_EQ(to_json_text(e),
            std::string(prefix) + R"("rationale":null,"recorded_at":"2024-05-03T10:15:00.500Z"})");
  e.rationale = Json::parse(R"({"route":"CheapPath","confidence":0.800000011920929})");
  // The rationale's keys are written sorted, so confidence comes before route, and the double is
  // spelled back digit for digit.
  EXPECT_EQ(to_json_text(e), std::string(prefix) +
                                 R"("rationale":{"confidence":0.800000011920929,"route":"CheapPath"},)"
                                 R"("recorded_at":"2024-05-03T10:15:00.500Z"})");
}

TEST(FormsWriteTest, AdjudicationRecordsKeyOrder) {
  const std::string request = to_json_text(testing::sample_request());
  // An rfind starting at 0 matches only at the start, so this checks that the request text begins
  // with the subject line and then the incumbent.
  EXPECT_EQ(request.rfind(R"({"subject_line":{"agent_id":"a-1","subject":"alice","predicate":"city"},)"
                          R"("incumbent":{"claim_ref":)",
                          0),
            0u)
      << request;
  EXPECT_NE(request.find(R"(},"challenger":{"claim_ref":"22222222-2222-4222-8222-222222222222",)"),
            std::string::npos);
  // The challenger's value was built with keys zip, ratio; it is expected sorted, with 69001 as an
  // integer and 0.5 as a fraction.
  EXPECT_NE(request.find(R"("value":{"name":"Lyon","ratio":0.5,"zip":69001})"), std::string::npos);
  const std::string tail = R"(,"criticality":"Critical","reason":"ExternalContradiction"})";
  // This stops the test before the subtraction below can wrap around when the text is shorter than
  // the tail.
  ASSERT_GT(request.size(), tail.size());
  EXPECT_EQ(request.substr(request.size() - tail.size()), tail);

  AdjudicationOutcome outcome{uuid_of("44444444-4444-4444-8444-444444444444"),
                              Disposition::Superseded,
                              uuid_of("22222222-2222-4222-8222-222222222222")};
  JsonTextSink sink;
  write_record(sink, outcome);
  EXPECT_EQ(sink.text(),
            R"({"handle_id":"44444444-4444-4444-8444-444444444444","disposition":"Superseded",)"
            R"("claim_ref":"22222222-2222-4222-8222-222222222222"})");
}

TEST(FormsWriteTest, StringsAreEscapedInsideRecords) {
  SubjectLineRef line{"a\"1", "line\nbreak", "é\x01"};
  EXPECT_EQ(to_json_text(line),
            R"({"agent_id":"a\"1","subject":"line\nbreak","predicate":"é\u0001"})");
}

}  // namespace
}  // namespace vostrel
