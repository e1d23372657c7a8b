#include "python/responses.h"

#include <string>
#include <utility>

#include "python/convert_sink.h"
#include "python/display.h"
#include "python/pyref.h"
#include "types/forms.h"

namespace vostrel {

namespace {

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
  out.begin_object();
  out.key("retracted");
  write_list(out, v.retracted);
  out.end_object();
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
  if (v.expires_at) expires_at = v.expires_at->to_offset_string();
  write_object(out, "handle_id", v.handle_id, "agent_id", v.agent_id, "subject", v.subject,
               "predicate", v.predicate, "incumbent_value",
               v.request_payload.incumbent.fact.value, "challenger_value",
               v.request_payload.challenger.fact.value, "queued_at",
               v.queued_at.to_offset_string(), "expires_at", expires_at, "status", v.status,
               "request_payload", v.request_payload);
}

PyObject* ingest_claim_response_to_python(const IngestClaimResponse& v) { return to_python(v); }

void write_record(ValueSink& out, const ValidPiece& v) {
  out.begin_object();
  out.key("start");
  write_optional(out, v.start);
  out.key("end");
  write_optional(out, v.end);
  out.end_object();
}

void write_record(ValueSink& out, const ValidityAssertion& v) {
  out.begin_object();
  out.key("assertion_id");
  write_record(out, v.assertion_id);
  out.key("target_claim_id");
  write_record(out, v.target_claim_id);
  out.key("kind");
  write_record(out, v.kind.type);
  out.key("at");
  write_record(out, v.kind.at);
  out.key("provenance");
  write_record(out, v.provenance);
  out.key("value_confidence");
  write_record(out, v.value_confidence);
  out.key("valid_time_confidence");
  write_record(out, v.valid_time_confidence);
  out.key("asserted_at");
  write_record(out, v.asserted_at);
  out.end_object();
}

void write_record(ValueSink& out, const LineageStep& v) {
  out.begin_object();
  out.key("claim_ref");
  write_record(out, v.claim_ref);
  out.key("depth");
  out.uint_value(v.depth);
  out.end_object();
}

void write_record(ValueSink& out, const ExplainedClaim& v) {
  out.begin_object();
  out.key("claim");
  write_record(out, v.claim);
  out.key("standing");
  write_record(out, v.standing);
  out.key("latest_disposition");
  write_optional(out, v.latest_disposition);
  out.key("ledger");
  write_list(out, v.ledger);
  out.key("validity_assertions");
  write_list(out, v.validity_assertions);
  out.key("lineage");
  write_list(out, v.lineage);
  out.key("pending");
  write_list(out, v.pending);
  out.key("effective_valid_time");
  write_list(out, v.effective_valid_time);
  out.end_object();
}

namespace {

// The belief enriched for display, as query_memory hands it over.
struct ExplainAnswer {
  EnrichedQueryMemoryResponse enriched;
  const ExplainMemoryResponse& explained;
};

void write_record(ValueSink& out, const ExplainAnswer& v) {
  out.begin_object();
  out.key("belief");
  write_projection(out, v.enriched.belief);
  out.key("claims");
  write_list(out, v.explained.claims);
  out.key("summary");
  write_record(out, v.explained.summary);
  out.end_object();
}

}  // namespace

PyObject* explain_memory_response_to_python(ExplainMemoryResponse v) {
  const ExplainAnswer answer{enrich_query_memory(QueryMemoryResponse{std::move(v.belief)}), v};
  return to_python(answer);
}

PyObject* retract_claims_response_to_python(const RetractClaimsResponse& v) {
  return to_python(v);
}

PyObject* query_memory_response_to_python(QueryMemoryResponse v) {
  return to_python(enrich_query_memory(std::move(v)));
}

PyObject* reconcile_response_to_python(const ReconcileResponse& v) {
  // Outcomes are tuples, which the generic sink does not make.
  PyRef outcomes = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(v.outcomes.size())));
  if (!outcomes) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& [claim, disposition] : v.outcomes) {
    const std::string ref = claim.to_string();
    PyObject* pair = Py_BuildValue("(s#s#)", ref.data(), static_cast<Py_ssize_t>(ref.size()),
                                   name_of(disposition).data(),
                                   static_cast<Py_ssize_t>(name_of(disposition).size()));
    if (pair == nullptr) return nullptr;
    PyList_SET_ITEM(outcomes.get(), i++, pair);
  }
  PyRef escalations = PyRef::steal(PyLong_FromUnsignedLong(v.oracle_escalations));
  if (!escalations) return nullptr;
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  if (PyDict_SetItemString(dict.get(), "outcomes", outcomes.get()) < 0) return nullptr;
  if (PyDict_SetItemString(dict.get(), "oracle_escalations", escalations.get()) < 0)
    return nullptr;
  return dict.release();
}

PyObject* query_history_response_to_python(const QueryHistoryResponse& v) { return to_python(v); }
PyObject* query_subject_response_to_python(const QuerySubjectResponse& v) { return to_python(v); }
PyObject* audit_response_to_python(const AuditQueryResponse& v) { return to_python(v); }
PyObject* adjudication_outcome_to_python(const AdjudicationOutcome& v) { return to_python(v); }
PyObject* adjudication_request_to_python(const AdjudicationRequest& v) { return to_python(v); }

PyObject* pending_rows_to_python(const std::vector<PendingAdjudicationRow>& rows) {
  return to_python(rows);
}

PyObject* agent_summaries_to_python(const std::vector<AgentSummary>& agents) {
  return to_python(agents);
}

}  // namespace vostrel
