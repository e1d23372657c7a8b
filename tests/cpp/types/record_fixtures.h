/*
 * Builds small, fully filled records and their expected JSON, shared by the record-form tests.
 * sample_claim is the base record. sample_claim_json is its exact serialized text. sample_request
 * builds an incumbent and a challenger from that base, with a different value, provenance, time
 * and lineage. The incumbent is turned into a belief, and the pair is wrapped in an adjudication
 * request.
 */
#pragma once

// Small, fully populated records for the record-form tests.

#include "support/timestamp.h"
#include "support/uuid.h"
#include "types/adjudication.h"
#include "types/belief.h"
#include "types/claim.h"

namespace vostrel::testing {

// Dereferences the parsed result directly, so each call here passes a literal in full UUID form.
inline Uuid uuid_of(const char* text) { return *Uuid::parse(text); }

inline Claim sample_claim() {
  Claim c;
  c.claim_ref = uuid_of("11111111-1111-4111-8111-111111111111");
  c.agent_id = "a-1";
  c.fact = Fact{"alice", "city", Json("Paris")};
  c.cardinality = Cardinality::Functional;
  c.provenance = ProvenanceLabel::external(ExternalKind::UserAsserted);
  // The anchor has no nearest id and a depth of 0, which writes as null and 0 in the expected
  // text.
  c.external_anchor = ExternalAnchor{std::nullopt, 0};
  c.transaction_time = Timestamp::from_civil(2024, 5, 3, 10, 15, 0);
  // Only the start and its confidence are set. The end and both granularities stay empty, so none
  // of their keys appear except "end":null.
  c.valid_time = ValidTime{Timestamp::from_civil(2020, 3, 1), std::nullopt, 0.8f, std::nullopt,
                           std::nullopt};
  c.confidence = Confidence{0.9f, 0.8f};
  c.criticality = Criticality::High;
  return c;
}

// derived_from, metadata and snapshot_schema_version are never set in sample_claim, so they appear
// here as [], null and null at the end.
inline const char* sample_claim_json() {
  return R"({"claim_ref":"11111111-1111-4111-8111-111111111111","agent_id":"a-1",)"
         R"("fact":{"subject":"alice","predicate":"city","value":"Paris"},)"
         R"("cardinality":"Functional","provenance":{"type":"External","kind":"UserAsserted"},)"
         R"("external_anchor":{"nearest_external_anchor":null,"derivation_depth":0},)"
         R"("transaction_time":"2024-05-03T10:15:00Z",)"
         R"("valid_time":{"start":"2020-03-01T00:00:00Z","end":null,"valid_time_confidence":0.8},)"
         R"("confidence":{"value_confidence":0.9,"valid_time_confidence":0.8},)"
         R"("criticality":"High","derived_from":[],"metadata":null,"snapshot_schema_version":null})";
}

inline AdjudicationRequest sample_request() {
  Claim incumbent = sample_claim();
  Claim challenger = sample_claim();
  challenger.claim_ref = uuid_of("22222222-2222-4222-8222-222222222222");
  // The keys are given out of order (zip before ratio) so the writer's sorting shows in the
  // request text.
  challenger.fact.value = Json::parse(R"({"name":"Lyon","zip":69001,"ratio":0.5})");
  challenger.provenance = ProvenanceLabel::external(ExternalKind::ExternalFirstHand);
  // The 250000000 ns fraction makes the challenger's time carry a sub-second part, unlike the
  // incumbent's.
  challenger.transaction_time = Timestamp::from_civil(2024, 5, 4, 8, 0, 0, 250000000);
  challenger.valid_time.start_granularity = DateGranularity::Month;
  challenger.derived_from = {incumbent.claim_ref};
  // The challenger names the incumbent as its source and its nearest anchor, one derivation step
  // away.
  challenger.external_anchor = ExternalAnchor{incumbent.claim_ref, 1};
  // The subject line comes from the challenger. The incumbent goes in as a belief built from the
  // claim, while the challenger stays a full claim.
  return AdjudicationRequest{challenger.subject_line(), claim_to_belief(incumbent), challenger,
                             Criticality::Critical, OverturnReason::ExternalContradiction};
}

}  // namespace vostrel::testing
