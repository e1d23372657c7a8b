/*
 * Plain records passed between the binding and the use cases: requests and responses for ingest,
 * memory and subject queries, recall, history, reconcile, retraction, audit and changes, plus the
 * pieces they carry. They hold no logic apart from the defaulted equality on SubjectFactEntry.
 * Field defaults decide what a use case receives when the binding leaves a field unset.
 */
#pragma once

// Request and response records of the use cases, as the binding reads and
// writes them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/audit_ledger.h"
#include "core/engine/belief_change.h"
#include "support/json.h"
#include "support/timestamp.h"
#include "support/uuid.h"
#include "types/belief.h"
#include "types/claim.h"
#include "types/disposition.h"
#include "types/identity.h"
#include "types/ledger.h"
#include "types/time.h"

namespace vostrel {

// A vector of finite numbers made by the named model (1 to 4096 of them).
struct Embedding {
  std::vector<float> vector;
  // Ingest passes this name with the vector to the recall port, and a length mismatch error names
  // it.
  std::string model = "default";
};

struct IngestClaimRequest {
  AgentId agent_id;
  std::string subject;
  std::string predicate;
  Json value;
  ProvenanceLabel provenance;
  // Unset by the binding, a claim gets Unknown cardinality and Medium criticality.
  Cardinality cardinality = Cardinality::Unknown;
  // Ingest refuses a non-empty corrects unless the stamped claim's valid time passes the
  // calibrated trust check.
  std::optional<ValidTime> valid_time;
  Confidence confidence;
  Criticality criticality = Criticality::Medium;
  // Ingest refuses a list that names one claim twice or names a claim the agent has not stored.
  // Otherwise it writes one DerivedFrom edge from the new claim to each source.
  std::vector<ClaimRef> derived_from;
  // Makes the claim findable by meaning; stored beside it, not in it.
  std::optional<Embedding> embedding;
  // Claims of the line this one corrects over its window; empty: none.
  std::vector<ClaimRef> corrects;
};

struct IngestClaimResponse {
  ClaimRef claim_ref;
  Disposition disposition = Disposition::CommittedCheap;
  // Holds the incumbent's ref only when the claim came out Contested or QueuedForAdjudication
  // while an incumbent existed; otherwise it is empty.
  std::vector<ClaimRef> contested_with;
};

struct QueryMemoryRequest {
  AgentId agent_id;
  std::string subject;
  std::string predicate;
  std::optional<Timestamp> valid_at;
  // The explain use case reads as of this transaction time and falls back to now when it is
  // absent.
  std::optional<Timestamp> as_of_tx_time;
};

struct QueryMemoryResponse {
  BeliefProjection belief;
};

struct RecallRequest {
  AgentId agent_id;
  std::optional<std::string> text;
  std::optional<Embedding> embedding;
  std::optional<std::string> subject;
  // How many hits to return; 10 when unset.
  std::uint32_t k = 10;
  std::optional<Timestamp> valid_at;
  std::optional<Timestamp> as_of_tx_time;
};

struct RecallHit {
  std::string subject;
  std::string predicate;
  double score = 0.0;
  ClaimRef matched_claim_ref;
  BeliefProjection belief;
};

struct RecallResponse {
  std::vector<RecallHit> hits;
};

struct QuerySubjectRequest {
  AgentId agent_id;
  std::string subject;
  std::optional<Timestamp> valid_at;
  std::optional<Timestamp> as_of_tx_time;
};

struct SubjectFactEntry {
  std::string predicate;
  std::optional<std::string> value;
  std::string status;
  std::optional<std::string> valid_from_display;
  std::optional<std::string> valid_until_display;
  std::string provenance;
  std::optional<std::string> claim_ref;
  std::optional<float> conf;

  // Memberwise equality, so whole QuerySubjectResponse vectors compare with ==.
  friend bool operator==(const SubjectFactEntry&, const SubjectFactEntry&) = default;
};

using QuerySubjectResponse = std::vector<SubjectFactEntry>;

struct QueryHistoryRequest {
  AgentId agent_id;
  std::string subject;
  std::string predicate;
};

struct HistoryEntry {
  ClaimRef claim_ref;
  Json value;
  std::optional<Timestamp> valid_from;
  std::optional<Timestamp> valid_until;
  HistoryEntryStatus status = HistoryEntryStatus::Current;
  std::string provenance;
  float value_confidence = 0.0f;
};

struct QueryHistoryResponse {
  std::vector<HistoryEntry> entries;
};

struct ReconcileRequest {
  AgentId agent_id;
  std::vector<std::pair<std::string, std::string>> subject_lines;  // (subject, predicate)
};

struct ReconcileResponse {
  std::vector<std::pair<ClaimRef, Disposition>> outcomes;
  std::uint32_t oracle_escalations = 0;
};

struct RetractClaimsRequest {
  AgentId agent_id;
  std::string subject;
  std::string predicate;
  std::vector<ClaimRef> claim_refs;
  std::optional<Timestamp> valid_from;
  std::optional<Timestamp> valid_until;
  ProvenanceLabel provenance;
};

struct RetractClaimsResponse {
  std::vector<ClaimRef> retracted;
};

struct AuditQueryResponse {
  std::vector<LedgerEntry> entries;
};

struct QueryChangesRequest {
  AgentId agent_id;
  // Lower bound of the comparison; the upper bound is until_tx_time.
  Timestamp since_tx_time;
  std::optional<Timestamp> until_tx_time;  // absent: now
  std::optional<std::string> subject;      // absent: every subject
  std::optional<Timestamp> valid_at;
};

// One line whose answer differs between the two times.
struct BeliefChange {
  std::string subject;
  std::string predicate;
  ChangeKind kind = ChangeKind::Changed;
  BeliefProjection before;
  BeliefProjection after;
};

struct QueryChangesResponse {
  // Empty when no line's answer differs between the two times.
  std::vector<BeliefChange> changes;  // by subject, then predicate
};

}  // namespace vostrel
