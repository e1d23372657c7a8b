#include "python/requests.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "types/field_reader.h"
#include "types/forms.h"

namespace vostrel {

namespace {

using Kind = ValueSource::Kind;

template <class Reader>
auto list_of(Reader reader) {
  return [reader](const ValueSource& in)
             -> TextResult<std::vector<typename decltype(reader(in))::value_type>> {
    using T = typename decltype(reader(in))::value_type;
    if (in.kind() != Kind::Array) return fail(invalid_type_message(in, "a sequence"));
    std::vector<T> out;
    auto walked = in.for_each_element([&](const ValueSource& element) -> TextResult<void> {
      auto v = reader(element);
      if (!v) return fail(std::move(v.error()));
      out.push_back(std::move(*v));
      return {};
    });
    if (!walked) return fail(std::move(walked.error()));
    return out;
  };
}

// One entry of "subject_lines": a [subject, predicate] pair (list or tuple).
TextResult<std::pair<std::string, std::string>> read_subject_predicate(const ValueSource& in) {
  if (in.kind() != Kind::Array) return fail(invalid_type_message(in, "a tuple of size 2"));
  auto parts = list_of(read_string)(in);
  if (!parts) return fail(std::move(parts.error()));
  if (parts->size() != 2)
    return fail("expected sequence of length 2, got " + std::to_string(parts->size()));
  return std::pair<std::string, std::string>(std::move((*parts)[0]), std::move((*parts)[1]));
}

}  // namespace

TextResult<IngestClaimRequest> read_ingest_claim_request(const ValueSource& in) {
  IngestClaimRequest r;
  std::optional<std::vector<ClaimRef>> corrects;  // missing or None: corrects nothing
  auto ok = read_object_fields(
      in, "struct IngestClaimRequest",
      {field("agent_id", r.agent_id, read_string),
       field("subject", r.subject, read_string),
       field("predicate", r.predicate, read_string),
       field("value", r.value, read_json),
       field("provenance", r.provenance, read_provenance_label),
       field("cardinality", r.cardinality, read_enum<Cardinality>),
       optional_field("valid_time", r.valid_time, read_valid_time),
       field("confidence", r.confidence, read_confidence),
       field("criticality", r.criticality, read_enum<Criticality>),
       field("derived_from", r.derived_from, list_of(read_uuid)),
       optional_field("corrects", corrects, list_of(read_uuid))});
  if (!ok) return fail(std::move(ok.error()));
  if (corrects) r.corrects = std::move(*corrects);
  return r;
}

TextResult<RetractClaimsRequest> read_retract_claims_request(const ValueSource& in) {
  RetractClaimsRequest r;
  auto ok = read_object_fields(
      in, "struct RetractClaimsRequest",
      {field("agent_id", r.agent_id, read_string),
       field("subject", r.subject, read_string),
       field("predicate", r.predicate, read_string),
       field("claim_refs", r.claim_refs, list_of(read_uuid)),
       optional_field("valid_from", r.valid_from, timestamp_at("valid_from")),
       optional_field("valid_until", r.valid_until, timestamp_at("valid_until")),
       field("provenance", r.provenance, read_provenance_label)});
  if (!ok) return fail(std::move(ok.error()));
  return r;
}

TextResult<QueryMemoryRequest> read_query_memory_request(const ValueSource& in) {
  QueryMemoryRequest r;
  auto ok = read_object_fields(in, "struct QueryMemoryRequest",
                               {field("agent_id", r.agent_id, read_string),
                                field("subject", r.subject, read_string),
                                field("predicate", r.predicate, read_string),
                                optional_field("valid_at", r.valid_at, timestamp_at("valid_at")),
                                optional_field("as_of_tx_time", r.as_of_tx_time,
                                               timestamp_at("as_of_tx_time"))});
  if (!ok) return fail(std::move(ok.error()));
  return r;
}

TextResult<ExplainMemoryRequest> read_explain_memory_request(const ValueSource& in) {
  ExplainMemoryRequest r;
  auto ok = read_object_fields(in, "struct ExplainMemoryRequest",
                               {field("agent_id", r.agent_id, read_string),
                                field("subject", r.subject, read_string),
                                field("predicate", r.predicate, read_string),
                                optional_field("as_of_tx_time", r.as_of_tx_time,
                                               timestamp_at("as_of_tx_time")),
                                optional_field("valid_at", r.valid_at, timestamp_at("valid_at"))});
  if (!ok) return fail(std::move(ok.error()));
  return r;
}

TextResult<QuerySubjectRequest> read_query_subject_request(const ValueSource& in) {
  QuerySubjectRequest r;
  auto ok = read_object_fields(in, "struct QuerySubjectRequest",
                               {field("agent_id", r.agent_id, read_string),
                                field("subject", r.subject, read_string),
                                optional_field("valid_at", r.valid_at, timestamp_at("valid_at")),
                                optional_field("as_of_tx_time", r.as_of_tx_time,
                                               timestamp_at("as_of_tx_time"))});
  if (!ok) return fail(std::move(ok.error()));
  return r;
}

TextResult<QueryHistoryRequest> read_query_history_request(const ValueSource& in) {
  QueryHistoryRequest r;
  auto ok = read_object_fields(in, "struct QueryHistoryRequest",
                               {field("agent_id", r.agent_id, read_string),
                                field("subject", r.subject, read_string),
                                field("predicate", r.predicate, read_string)});
  if (!ok) return fail(std::move(ok.error()));
  return r;
}

TextResult<AuditQueryRequest> read_audit_query_request(const ValueSource& in) {
  AuditQueryRequest r;
  auto ok = read_object_fields(in, "struct AuditQueryRequest",
                               {field("agent_id", r.agent_id, read_string),
                                optional_field("claim_ref", r.claim_ref, read_uuid),
                                optional_field("from_tx_time", r.from_tx_time,
                                               timestamp_at("from_tx_time")),
                                field("limit", r.limit, read_u64)});
  if (!ok) return fail(std::move(ok.error()));
  return r;
}

TextResult<ReconcileRequest> read_reconcile_request(const ValueSource& in) {
  ReconcileRequest r;
  auto ok = read_object_fields(
      in, "struct ReconcileRequest",
      {field("agent_id", r.agent_id, read_string),
       field("subject_lines", r.subject_lines, list_of(read_subject_predicate))});
  if (!ok) return fail(std::move(ok.error()));
  return r;
}

TextResult<AdjudicationResponse> read_adjudication_response_request(const ValueSource& in) {
  return read_adjudication_response(in);
}

}  // namespace vostrel
