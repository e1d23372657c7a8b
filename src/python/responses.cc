/*
 * Turns engine results into Python objects. Most records get a write_record overload that passes
 * keys and values to write_object over any ValueSink; to_python runs one through a PythonValueSink
 * and hands over the finished object. Beliefs inside query, change, recall and explain results go
 * through enrich_query_memory first, so all of them take query_memory's shape. recall and
 * reconcile are built differently: recall drives the sink key by key, and reconcile builds tuples
 * directly with the C API.
 */
#include "python/responses.h"

#include <cstdint>
#include <string>
#include <utility>

#include "python/convert_sink.h"
#include "python/display.h"
#include "python/pyref.h"
#include "types/forms.h"

namespace vostrel {

namespace {

// release() hands the caller ownership of the reference that finish() produced.
template <class T>
PyObject* to_python(const T& value) {
  PythonValueSink sink;
  write_record(sink, value);
  return sink.finish().release();
}

}  // namespace

void write_record(ValueSink& out, const IngestClaimResponse& v) {
  write_object(out, "claim_ref", v.claim_ref, "disposition", v.disposition, "contested_with",
               v.contested_with);
}

void write_record(ValueSink& out, const RetractClaimsResponse& v) {
  write_object(out, "retracted", v.retracted);
}

void write_record(ValueSink& out, const HistoryEntry& v) {
  write_object(out, "claim_ref", v.claim_ref, "value", v.value, "valid_from", v.valid_from,
               "valid_until", v.valid_until, "status", v.status, "provenance", v.provenance,
               "value_confidence", v.value_confidence);
}

void write_record(ValueSink& out, const QueryHistoryResponse& v) {
  write_object(out, "entries", v.entries);
}

void write_record(ValueSink& out, const SubjectFactEntry& v) {
  write_object(out, "predicate", v.predicate, "value", v.value, "status", v.status,
               "valid_from_display", v.valid_from_display, "valid_until_display",
               v.valid_until_display, "provenance", v.provenance, "claim_ref", v.claim_ref,
               "conf", v.conf);
}

void write_record(ValueSink& out, const AuditQueryResponse& v) {
  write_object(out, "entries", v.entries);
}

void write_record(ValueSink& out, const AgentSummary& v) {
  write_object(out, "agent_id", v.agent_id, "claims", v.claims, "entries", v.entries);
}

void write_record(ValueSink& out, const PendingAdjudicationRow& v) {
  // Queue and expiry times in offset form, unlike the record form's "Z".
  std::optional<std::string> expires_at;
  // An absent expiry stays an empty optional and is written as None, not as an empty string.
  if (v.expires_at) expires_at = v.expires_at->to_offset_string();
  write_object(out, "handle_id", v.handle_id, "agent_id", v.agent_id, "subject", v.subject,
               "predicate", v.predicate, "incumbent_value",
               v.request_payload.incumbent.fact.value, "challenger_value",
               v.request_payload.challenger.fact.value, "queued_at",
               v.queued_at.to_offset_string(), "expires_at", expires_at, "status", v.status,
               "request_payload", v.request_payload);
}

void write_record(ValueSink& out, const BeliefChange& v) {
  // Each side is wrapped in a QueryMemoryResponse and enriched, and only the enriched belief
  // member is written.
  write_object(out, "subject", v.subject, "predicate", v.predicate, "kind", v.kind, "before",
               enrich_query_memory(QueryMemoryResponse{v.before}).belief, "after",
               enrich_query_memory(QueryMemoryResponse{v.after}).belief);
}

void write_record(ValueSink& out, const QueryChangesResponse& v) {
  write_object(out, "changes", v.changes);
}

PyObject* ingest_claim_response_to_python(const IngestClaimResponse& v) { return to_python(v); }

void write_record(ValueSink& out, const ValidPiece& v) {
  write_object(out, "start", v.start, "end", v.end);
}

void write_record(ValueSink& out, const ValidityAssertion& v) {
  write_object(out, "assertion_id", v.assertion_id, "target_claim_id", v.target_claim_id, "kind",
               v.kind.type, "at", v.kind.at, "provenance", v.provenance, "value_confidence",
               v.value_confidence, "valid_time_confidence", v.valid_time_confidence,
               "asserted_at", v.asserted_at);
}

void write_record(ValueSink& out, const LineageStep& v) {
  // Cast to std::uint64_t before writing, so whatever integer type depth has, it goes through the
  // unsigned 64-bit writer.
  write_object(out, "claim_ref", v.claim_ref, "depth", static_cast<std::uint64_t>(v.depth));
}

void write_record(ValueSink& out, const ExplainedClaim& v) {
  write_object(out, "claim", v.claim, "standing", v.standing, "latest_disposition",
               v.latest_disposition, "ledger", v.ledger, "validity_assertions",
               v.validity_assertions, "lineage", v.lineage, "pending", v.pending,
               "effective_valid_time", v.effective_valid_time);
}

namespace {

// The belief enriched for display, as query_memory hands it over.
struct ExplainAnswer {
  // Owns the enriched belief but only refers to the explained response, so an ExplainAnswer must
  // not outlive the response it was built from.
  EnrichedQueryMemoryResponse enriched;
  const ExplainMemoryResponse& explained;
};

void write_record(ValueSink& out, const ExplainAnswer& v) {
  write_object(out, "belief", v.enriched.belief, "claims", v.explained.claims, "summary",
               v.explained.summary);
}

}  // namespace

PyObject* explain_memory_response_to_python(ExplainMemoryResponse v) {
  // v.belief is moved into the enrichment before v is bound by reference; claims and summary stay
  // in v, which lives until to_python returns.
  const ExplainAnswer answer{enrich_query_memory(QueryMemoryResponse{std::move(v.belief)}), v};
  return to_python(answer);
}

PyObject* retract_claims_response_to_python(const RetractClaimsResponse& v) {
  return to_python(v);
}

PyObject* query_memory_response_to_python(QueryMemoryResponse v) {
  return to_python(enrich_query_memory(std::move(v)));
}

PyObject* recall_response_to_python(RecallResponse v) {
  PythonValueSink out;
  // Each hit's belief is moved out of v and enriched as that hit is written; v is taken by value,
  // so moving from it leaves the caller's response untouched.
  out.begin_object();
  out.key("hits");
  out.begin_array();
  for (RecallHit& hit : v.hits) {
    out.begin_object();
    out.key("subject");
    out.string_value(hit.subject);
    out.key("predicate");
    out.string_value(hit.predicate);
    out.key("score");
    out.f64_value(hit.score);
    out.key("matched_claim_ref");
    write_record(out, hit.matched_claim_ref);
    out.key("belief");
    write_record(out, enrich_query_memory({std::move(hit.belief)}).belief);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return out.finish().release();
}

PyObject* reconcile_response_to_python(const ReconcileResponse& v) {
  // Outcomes are tuples, which the generic sink does not make.
  PyRef outcomes = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(v.outcomes.size())));
  if (!outcomes) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& [claim, disposition] : v.outcomes) {
    const std::string ref = claim.to_string();
    // s# takes a pointer and a Py_ssize_t length, as PY_SSIZE_T_CLEAN requires. Two outcomes thus
    // give a list of two (claim_ref text, disposition name) tuples.
    PyObject* pair = Py_BuildValue("(s#s#)", ref.data(), static_cast<Py_ssize_t>(ref.size()),
                                   name_of(disposition).data(),
                                   static_cast<Py_ssize_t>(name_of(disposition).size()));
    // Py_BuildValue has already set the Python error, so the caller receives nullptr together with
    // it.
    if (pair == nullptr) return nullptr;
    PyList_SET_ITEM(outcomes.get(), i++, pair);
  }
  PyRef escalations = PyRef::steal(PyLong_FromUnsignedLong(v.oracle_escalations));
  if (!escalations) return nullptr;
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  // PyDict_SetItemString adds references of its own, so outcomes and escalations are still held by
  // their local PyRefs.
  if (PyDict_SetItemString(dict.get(), "outcomes", outcomes.get()) < 0) return nullptr;
  if (PyDict_SetItemString(dict.get(), "oracle_escalations", escalations.get()) < 0)
    return nullptr;
  return dict.release();
}

PyObject* query_history_response_to_python(const QueryHistoryResponse& v) { return to_python(v); }
PyObject* query_subject_response_to_python(const QuerySubjectResponse& v) { return to_python(v); }
PyObject* audit_response_to_python(const AuditQueryResponse& v) { return to_python(v); }
PyObject* query_changes_response_to_python(const QueryChangesResponse& v) { return to_python(v); }
PyObject* adjudication_outcome_to_python(const AdjudicationOutcome& v) { return to_python(v); }
PyObject* adjudication_request_to_python(const AdjudicationRequest& v) { return to_python(v); }

// Each row becomes one dictionary of the form the PendingAdjudicationRow writer produces.
PyObject* pending_rows_to_python(const std::vector<PendingAdjudicationRow>& rows) {
  return to_python(rows);
}

PyObject* agent_summaries_to_python(const std::vector<AgentSummary>& agents) {
  return to_python(agents);
}

}  // namespace vostrel
