/*
 * Builds each engine request record from a ValueSource by handing read_object_fields a list of
 * keys, each made with field or optional_field and given a reader. The local readers add checks
 * the shared ones lack: sequences through list_of, [subject, predicate] pairs, embeddings bounded
 * in length and finiteness, and recall's k range. Values that must be combined or defaulted (the
 * embedding vector and model, corrects, k, newest) are read into local optionals and folded into
 * the record only after every field has read.
 */
#include "python/requests.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "types/field_reader.h"
#include "types/forms.h"

namespace vostrel {

namespace {

using Kind = ValueSource::Kind;

// Turns a reader of one value into a reader of a sequence. The element type T comes from the
// reader's own result, so list_of(read_uuid) yields a vector of whatever read_uuid produces. A
// non-Array input fails with invalid_type_message, and on an element failure the partial vector is
// discarded.
template <class Reader>
auto list_of(Reader reader) {
  return [reader](const ValueSource& in)
             -> TextResult<std::vector<typename decltype(reader(in))::value_type>> {
    using T = typename decltype(reader(in))::value_type;
    if (in.kind() != Kind::Array) return fail(invalid_type_message(in, "a sequence"));
    std::vector<T> out;
    // A failing element returns its message from the callback, and whatever error the walk reports
    // is passed on unchanged.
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
  // The kind is checked here first, so a non-sequence is reported as "a tuple of size 2" rather
  // than as list_of's "a sequence".
  if (in.kind() != Kind::Array) return fail(invalid_type_message(in, "a tuple of size 2"));
  auto parts = list_of(read_string)(in);
  if (!parts) return fail(std::move(parts.error()));
  // The length is checked only after every element has read as a string. ["a", 1] therefore fails
  // on the element's type, while ["a", "b", "c"] fails here with "got 3".
  if (parts->size() != 2)
    return fail("expected sequence of length 2, got " + std::to_string(parts->size()));
  return std::pair<std::string, std::string>(std::move((*parts)[0]), std::move((*parts)[1]));
}

TextResult<bool> read_bool(const ValueSource& in) {
  if (in.kind() != Kind::Bool) return fail(invalid_type_message(in, "a boolean"));
  return in.get_bool();
}

// These limits are also spelled out literally in the messages below, so changing one means
// changing that text as well.
constexpr std::size_t kMaxEmbeddingLength = 4096;
constexpr std::uint32_t kMaxRecallLines = 1000;

// A list of 1 to 4096 finite numbers (ints accepted), as 32-bit floats; a
// number too large for 32 bits is not finite either.
TextResult<std::vector<float>> read_embedding_vector(const ValueSource& in) {
  auto numbers = list_of(read_f32)(in);
  if (!numbers) return fail(std::move(numbers.error()));
  // Finiteness is checked before length. An over-long list that holds a NaN reports the non-finite
  // number, and [] passes this loop and then fails on length with "got 0".
  for (float x : *numbers)
    if (!std::isfinite(x)) return fail("embedding holds a non-finite number");
  if (numbers->empty() || numbers->size() > kMaxEmbeddingLength)
    return fail("embedding: expected 1 to 4096 numbers, got " + std::to_string(numbers->size()));
  return std::move(*numbers);
}

// The embedding of a request, from its two keys; the model alone is nothing.
std::optional<Embedding> embedding_of(std::optional<std::vector<float>> vector,
                                      std::optional<std::string> model) {
  // A model without a vector is dropped without a message; a vector without a model leaves
  // embedding.model at its default.
  if (!vector) return std::nullopt;
  Embedding embedding;
  embedding.vector = std::move(*vector);
  if (model) embedding.model = std::move(*model);
  return embedding;
}

TextResult<std::uint32_t> read_recall_k(const ValueSource& in) {
  auto k = read_u32(in);
  if (!k) return fail(std::move(k.error()));
  // The range is checked only after read_u32 succeeds, so 0 and 1001 get this message, while
  // anything read_u32 itself rejects keeps read_u32's message.
  if (*k < 1 || *k > kMaxRecallLines)
    return fail("k: expected an integer from 1 to 1000, got " + std::to_string(*k));
  return *k;
}

}  // namespace

TextResult<IngestClaimRequest> read_ingest_claim_request(const ValueSource& in) {
  IngestClaimRequest r;
  std::optional<std::vector<float>> vector;
  std::optional<std::string> model;
  std::optional<std::vector<ClaimRef>> corrects;  // missing or None: corrects nothing
  // The two embedding keys and corrects go into locals rather than into r: the two keys make one
  // Embedding, and corrects only replaces the record's default when present.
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
       optional_field("embedding", vector, read_embedding_vector),
       optional_field("embedding_model", model, read_string),
       optional_field("corrects", corrects, list_of(read_uuid))});
  if (!ok) return fail(std::move(ok.error()));
  // Combined only after the whole mapping is read, since keys arrive in any order and the model
  // may come before the vector.
  r.embedding = embedding_of(std::move(vector), std::move(model));
  if (corrects) r.corrects = std::move(*corrects);
  return r;
}

TextResult<RetractClaimsRequest> read_retract_claims_request(const ValueSource& in) {
  RetractClaimsRequest r;
  // Both ends of the valid range are optional and read independently; nothing here compares
  // valid_from with valid_until.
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
  // Both time coordinates are optional; a missing or None one leaves that member of the record as
  // default-constructed.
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

TextResult<RecallRequest> read_recall_request(const ValueSource& in) {
  RecallRequest r;
  std::optional<std::vector<float>> vector;
  std::optional<std::string> model;
  // k is read into a local so that a missing or None k keeps the record's default instead of
  // overwriting it.
  std::optional<std::uint32_t> k;
  auto ok = read_object_fields(
      in, "struct RecallRequest",
      {field("agent_id", r.agent_id, read_string), optional_field("text", r.text, read_string),
       optional_field("embedding", vector, read_embedding_vector),
       optional_field("embedding_model", model, read_string),
       optional_field("subject", r.subject, read_string), optional_field("k", k, read_recall_k),
       optional_field("as_of_tx_time", r.as_of_tx_time, timestamp_at("as_of_tx_time")),
       optional_field("valid_at", r.valid_at, timestamp_at("valid_at"))});
  if (!ok) return fail(std::move(ok.error()));
  // Checked after all fields have read, so a missing agent_id is reported first. Text alone, an
  // embedding alone, or both pass; embedding_model alone counts as neither.
  if (!r.text && !vector) return fail("recall needs text or embedding");
  r.embedding = embedding_of(std::move(vector), std::move(model));
  if (k) r.k = *k;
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
  // No time coordinate is read here, so a valid_at key given to this request is an unknown key and
  // has no effect.
  auto ok = read_object_fields(in, "struct QueryHistoryRequest",
                               {field("agent_id", r.agent_id, read_string),
                                field("subject", r.subject, read_string),
                                field("predicate", r.predicate, read_string)});
  if (!ok) return fail(std::move(ok.error()));
  return r;
}

TextResult<AuditQueryRequest> read_audit_query_request(const ValueSource& in) {
  AuditQueryRequest r;
  // limit is required and read_u64 takes any unsigned 64-bit value; newest is read into a local so
  // that missing and None both come out as false.
  std::optional<bool> newest;
  auto ok = read_object_fields(in, "struct AuditQueryRequest",
                               {field("agent_id", r.agent_id, read_string),
                                optional_field("claim_ref", r.claim_ref, read_uuid),
                                optional_field("from_tx_time", r.from_tx_time,
                                               timestamp_at("from_tx_time")),
                                field("limit", r.limit, read_u64),
                                optional_field("newest", newest, read_bool)});
  if (!ok) return fail(std::move(ok.error()));
  r.newest = newest.value_or(false);
  return r;
}

TextResult<QueryChangesRequest> read_query_changes_request(const ValueSource& in) {
  QueryChangesRequest r;
  // since_tx_time is the one required time here; until_tx_time, subject and valid_at may each be
  // missing.
  auto ok = read_object_fields(
      in, "struct QueryChangesRequest",
      {field("agent_id", r.agent_id, read_string),
       field("since_tx_time", r.since_tx_time, timestamp_at("since_tx_time")),
       optional_field("until_tx_time", r.until_tx_time, timestamp_at("until_tx_time")),
       optional_field("subject", r.subject, read_string),
       optional_field("valid_at", r.valid_at, timestamp_at("valid_at"))});
  if (!ok) return fail(std::move(ok.error()));
  return r;
}

TextResult<ReconcileRequest> read_reconcile_request(const ValueSource& in) {
  ReconcileRequest r;
  // subject_lines must be a sequence of pairs, such as [["s", "p"], ("t", "q")]; an empty list
  // passes and yields no lines.
  auto ok = read_object_fields(
      in, "struct ReconcileRequest",
      {field("agent_id", r.agent_id, read_string),
       field("subject_lines", r.subject_lines, list_of(read_subject_predicate))});
  if (!ok) return fail(std::move(ok.error()));
  return r;
}

TextResult<AdjudicationResponse> read_adjudication_response_request(const ValueSource& in) {
  // Delegates to the domain reader and adds no checks of its own.
  return read_adjudication_response(in);
}

}  // namespace vostrel
