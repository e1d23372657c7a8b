#pragma once

// The results of the engine methods as Python objects, by the writing rules
// of the records: dict keys in field order, absent optionals as None, 32-bit
// floats as their double widening, free JSON values with ascending keys.
// Each function is called with the GIL held and returns a new reference, or
// nullptr with a Python error set.

#include "python/python.h"

#include <cstdint>
#include <vector>

#include "core/application/dto.h"
#include "core/application/explain_memory.h"
#include "core/ports/pending_adjudication.h"
#include "types/adjudication.h"
#include "types/forms.h"
#include "types/value_io.h"

namespace vostrel {

// The writers behind the Python forms, over any sink.
void write_record(ValueSink& out, const IngestClaimResponse& v);
void write_record(ValueSink& out, const RetractClaimsResponse& v);
void write_record(ValueSink& out, const HistoryEntry& v);
void write_record(ValueSink& out, const QueryHistoryResponse& v);
// A QuerySubjectResponse is a list of these.
void write_record(ValueSink& out, const SubjectFactEntry& v);
void write_record(ValueSink& out, const AuditQueryResponse& v);  // entries newest first
void write_record(ValueSink& out, const AgentSummary& v);
// A pending-row dictionary: queue and expiry times in offset form ("+00:00"),
// the stored request (whose own timestamps keep the record form "Z").
void write_record(ValueSink& out, const PendingAdjudicationRow& v);
// {"subject", "predicate", "kind", "before", "after"}, each side a projection
// enriched as query_memory's.
void write_record(ValueSink& out, const BeliefChange& v);
void write_record(ValueSink& out, const QueryChangesResponse& v);
// The parts of an explanation: a piece of valid time {"start", "end"}, a
// validity assertion, a lineage step {"claim_ref", "depth"} and one claim with
// its standing, in the key order of the ExplainedClaim record.
void write_record(ValueSink& out, const ValidPiece& v);
void write_record(ValueSink& out, const ValidityAssertion& v);
void write_record(ValueSink& out, const LineageStep& v);
void write_record(ValueSink& out, const ExplainedClaim& v);

PyObject* ingest_claim_response_to_python(const IngestClaimResponse& v);
// {"retracted": [claim_ref, ...]}
PyObject* retract_claims_response_to_python(const RetractClaimsResponse& v);
PyObject* query_memory_response_to_python(QueryMemoryResponse v);  // enriched
// {"hits": [{"subject", "predicate", "score", "matched_claim_ref", "belief"}]},
// each belief enriched exactly as query_memory's.
PyObject* recall_response_to_python(RecallResponse v);
// {"belief": <enriched, as query_memory>, "claims": [...], "summary": str}
PyObject* explain_memory_response_to_python(ExplainMemoryResponse v);
// {"outcomes": [(claim_ref, disposition), ...], "oracle_escalations": int}
PyObject* reconcile_response_to_python(const ReconcileResponse& v);
PyObject* query_history_response_to_python(const QueryHistoryResponse& v);
PyObject* query_subject_response_to_python(const QuerySubjectResponse& v);
PyObject* audit_response_to_python(const AuditQueryResponse& v);
// {"changes": [...]}
PyObject* query_changes_response_to_python(const QueryChangesResponse& v);
PyObject* adjudication_outcome_to_python(const AdjudicationOutcome& v);
PyObject* pending_rows_to_python(const std::vector<PendingAdjudicationRow>& rows);
// [{"agent_id": str, "claims": int, "entries": int}, ...]
PyObject* agent_summaries_to_python(const std::vector<AgentSummary>& agents);
PyObject* adjudication_request_to_python(const AdjudicationRequest& v);

}  // namespace vostrel
