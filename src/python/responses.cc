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
  out.begin_object();
  out.key("claim_ref");
  write_record(out, v.claim_ref);
  out.key("disposition");
  write_record(out, v.disposition);
  out.key("contested_with");
  write_list(out, v.contested_with);
  out.end_object();
}

void write_record(ValueSink& out, const RetractClaimsResponse& v) {
  out.begin_object();
  out.key("retracted");
  write_list(out, v.retracted);
  out.end_object();
}

void write_record(ValueSink& out, const HistoryEntry& v) {
  out.begin_object();
  out.key("claim_ref");
  write_record(out, v.claim_ref);
  out.key("value");
  out.json_value(v.value);
  out.key("valid_from");
  write_optional(out, v.valid_from);
  out.key("valid_until");
  write_optional(out, v.valid_until);
  out.key("status");
  write_record(out, v.status);
  out.key("provenance");
  out.string_value(v.provenance);
  out.key("value_confidence");
  out.f32_value(v.value_confidence);
  out.end_object();
}

void write_record(ValueSink& out, const QueryHistoryResponse& v) {
  out.begin_object();
  out.key("entries");
  write_list(out, v.entries);
  out.end_object();
}

void write_record(ValueSink& out, const SubjectFactEntry& v) {
  out.begin_object();
  out.key("predicate");
  out.string_value(v.predicate);
  out.key("value");
  write_optional(out, v.value);
  out.key("status");
  out.string_value(v.status);
  out.key("valid_from_display");
  write_optional(out, v.valid_from_display);
  out.key("valid_until_display");
  write_optional(out, v.valid_until_display);
  out.key("provenance");
  out.string_value(v.provenance);
  out.key("claim_ref");
  write_optional(out, v.claim_ref);
  out.key("conf");
  write_optional(out, v.conf);
  out.end_object();
}

void write_record(ValueSink& out, const QuerySubjectResponse& v) { write_list(out, v); }

void write_record(ValueSink& out, const PendingAdjudicationRow& v) {
  out.begin_object();
  out.key("handle_id");
  write_record(out, v.handle_id);
  out.key("agent_id");
  out.string_value(v.agent_id);
  out.key("subject");
  out.string_value(v.subject);
  out.key("predicate");
  out.string_value(v.predicate);
  out.key("incumbent_value");
  out.json_value(v.request_payload.incumbent.fact.value);
  out.key("challenger_value");
  out.json_value(v.request_payload.challenger.fact.value);
  out.key("queued_at");
  out.string_value(v.queued_at.to_offset_string());
  out.key("expires_at");
  if (v.expires_at) {
    out.string_value(v.expires_at->to_offset_string());
  } else {
    out.null_value();
  }
  out.key("status");
  out.string_value(v.status);
  out.key("request_payload");
  write_record(out, v.request_payload);
  out.end_object();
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
PyObject* adjudication_outcome_to_python(const AdjudicationOutcome& v) { return to_python(v); }
PyObject* adjudication_request_to_python(const AdjudicationRequest& v) { return to_python(v); }

PyObject* pending_rows_to_python(const std::vector<PendingAdjudicationRow>& rows) {
  PythonValueSink sink;
  write_list(sink, rows);
  return sink.finish().release();
}

PyObject* agent_summaries_to_python(const std::vector<AgentSummary>& agents) {
  PythonValueSink sink;
  sink.begin_array();
  for (const AgentSummary& agent : agents) {
    sink.begin_object();
    sink.key("agent_id");
    sink.string_value(agent.agent_id);
    sink.key("claims");
    sink.uint_value(agent.claims);
    sink.key("entries");
    sink.uint_value(agent.entries);
    sink.end_object();
  }
  sink.end_array();
  return sink.finish().release();
}

}  // namespace vostrel
