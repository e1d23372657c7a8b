#pragma once

// Records to statement parameters and result rows to records, for the four
// history tables: one set of rules for every database adapter, so that each
// stores and reads back exactly the same texts.
//
// Identifiers are written as UUID text, timestamps in offset form ("+00:00"),
// enumerations as their storage strings, confidences widened to double;
// optional values as NULL. JSON values are written compact with object keys
// ascending; the JSON writer cannot fail (non-finite numbers become null).
//
// The adapters plug in two things:
//  - a Binder with bind_text(i, text), bind_int64(i, n), bind_double(i, x)
//    and bind_null(i), parameters numbered from 1;
//  - a Row with the column readers column_text(i), column_text_view(i),
//    column_optional_text_view(i), column_int64(i), column_optional_int64(i)
//    and column_double(i), each returning Result<T, X>, and an error type E
//    constructible from X with a static E::row_mapping(message).
// A row that cannot become a record fails with E::row_mapping(message); for
// an unknown storage string the message is the whole Mapping error text,
// "Mapping error: unknown ... value: {text}" (E::mapping(m).display()).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "support/shared_json.h"
#include "support/timestamp.h"
#include "support/try.h"
#include "support/uuid.h"
#include "types/claim.h"
#include "types/edge.h"
#include "types/enum_names.h"
#include "types/forms.h"
#include "types/ledger.h"
#include "types/provenance.h"
#include "types/time.h"
#include "types/valid_time_cut.h"
#include "types/validity.h"
#include "core/ports/pending_adjudication.h"

namespace vostrel::record_rows {

// "{label}: {detail}", the text of a column that cannot be read.
inline std::string with_label(std::string_view label, std::string_view detail) {
  std::string text(label);
  text += ": ";
  text += detail;
  return text;
}

namespace detail {

template <class E>
E unknown_storage_string(std::string_view what, std::string_view text) {
  std::string message(what);
  message += text;
  return E::row_mapping(E::mapping(std::move(message)).display());
}

template <class Enum, class E>
Result<Enum, E> storage_enum(std::string_view text, std::string_view what) {
  if (auto value = enum_from_name<Enum>(text)) return *value;
  return std::unexpected(unknown_storage_string<E>(what, text));
}

template <class E>
Result<ProvenanceLabel, E> storage_provenance(std::string_view text) {
  if (auto label = provenance_from_storage_string(text)) return *label;
  return std::unexpected(unknown_storage_string<E>("unknown provenance_label value: ", text));
}

template <class E>
Result<Uuid, E> parse_uuid(std::string_view text, std::string_view label) {
  auto uuid = Uuid::parse(text);
  if (!uuid) return std::unexpected(E::row_mapping(with_label(label, uuid.error())));
  return *uuid;
}

template <class E>
Result<Json, E> parse_stored_json(std::string_view text, std::string_view label) {
  auto json = parse_json(text);
  if (!json) return std::unexpected(E::row_mapping(with_label(label, json.error())));
  return std::move(*json);
}

// Most ledger entries carry one of a few fixed rationales (the gate's route),
// so the last text read on this thread is kept with its value, and an equal
// text shares that value rather than being parsed again; any other text is
// parsed as before. Measured in one session on the 2-core benchmark machine,
// query_audit of 100 entries: 7,408 calls/s with the memo, 4,902 without
// (the floor 26,298 and 24,648; the target is half the floor).
template <class E>
Result<SharedJson, E> parse_rationale(std::string_view text) {
  struct Last {
    std::string text;
    std::optional<SharedJson> value;
  };
  thread_local Last last;
  if (last.value && text == last.text) return *last.value;
  VOSTREL_TRY_ASSIGN(auto value, parse_stored_json<E>(text, "rationale JSON"));
  SharedJson shared(std::move(value));
  last.value.reset();  // stays unset should the copy below throw
  last.text.assign(text);
  last.value = shared;
  return shared;
}

template <class E>
Result<Timestamp, E> stored_timestamp(std::string_view text, std::string_view label) {
  auto at = Timestamp::parse_rfc3339(text);
  if (!at) return std::unexpected(E::row_mapping(with_label(label, at.error())));
  return *at;
}

template <class E>
Result<std::optional<Timestamp>, E> parse_optional_timestamp(
    const std::optional<std::string_view>& text, std::string_view label) {
  if (!text) return std::optional<Timestamp>();
  VOSTREL_TRY_ASSIGN(auto at, stored_timestamp<E>(*text, label));
  return std::optional<Timestamp>(at);
}

// A JSON array of UUID texts, read by the same rules as the record forms.
inline TextResult<std::vector<ClaimRef>> parse_uuid_array(std::string_view text) {
  std::vector<ClaimRef> refs;
  if (text == "[]") return refs;  // most claims derive from nothing
  auto read = with_json_source(text, [&](const ValueSource& in) -> TextResult<void> {
    if (in.kind() != ValueSource::Kind::Array) return fail(invalid_type_message(in, "a sequence"));
    return in.for_each_element([&](const ValueSource& element) -> TextResult<void> {
      auto uuid = read_uuid(element);
      if (!uuid) return fail(std::move(uuid.error()));
      refs.push_back(*uuid);
      return {};
    });
  });
  if (!read) return fail(std::move(read.error()));
  return refs;
}

inline std::string uuid_array_text(const std::vector<ClaimRef>& refs) {
  Json array = Json::array();
  for (const auto& ref : refs) array.push_back(ref.to_string());
  return write_json(array);
}

inline std::optional<std::string> optional_uuid_text(const std::optional<Uuid>& uuid) {
  if (!uuid) return std::nullopt;
  return uuid->to_string();
}

inline std::optional<std::string> optional_timestamp_text(const std::optional<Timestamp>& at) {
  if (!at) return std::nullopt;
  return at->to_offset_string();
}

// J is Json or SharedJson.
template <class J>
std::optional<std::string> optional_json_text(const std::optional<J>& json) {
  if (!json) return std::nullopt;
  return write_json(*json);
}

inline std::optional<std::string> granularity_text(std::optional<DateGranularity> granularity) {
  if (!granularity) return std::nullopt;
  return std::string(name_of(*granularity));
}

// Granularities are display hints: NULL and texts this version does not know
// both read as absent.
inline std::optional<DateGranularity> granularity_from(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return str_to_date_granularity(*text);
}

}  // namespace detail

// Parses a stored timestamp; a failure is a row mapping failure
// "{label}: {detail}".
template <class E>
Result<Timestamp, E> parse_stored_timestamp(std::string_view text, std::string_view label) {
  return detail::stored_timestamp<E>(text, label);
}

// Reads the UUID text in column `index`; a parse failure is a row mapping
// failure "{label}: {detail}".
template <class E, class Row>
Result<Uuid, E> uuid_column(const Row& row, int index, std::string_view label) {
  VOSTREL_TRY_ASSIGN(auto text, row.column_text_view(index));
  return detail::parse_uuid<E>(text, label);
}

// ---- writing: the parameters of the four inserts, in the statements' numbering

// The text, or NULL when there is none.
template <class Binder>
void bind_optional_text(Binder& stmt, int index, const std::optional<std::string>& value) {
  if (value)
    stmt.bind_text(index, *value);
  else
    stmt.bind_null(index);
}

template <class Binder>
void bind_claim(Binder& stmt, const Claim& claim) {
  using namespace detail;
  stmt.bind_text(1, claim.claim_ref.text().view());
  stmt.bind_text(2, claim.agent_id);
  stmt.bind_text(3, claim.fact.subject);
  stmt.bind_text(4, claim.fact.predicate);
  stmt.bind_text(5, write_json(claim.fact.value));
  stmt.bind_text(6, name_of(claim.cardinality));
  stmt.bind_text(7, provenance_storage_string(claim.provenance));
  bind_optional_text(stmt, 8, optional_uuid_text(claim.external_anchor.nearest_external_anchor));
  stmt.bind_int64(9, claim.external_anchor.derivation_depth);
  stmt.bind_text(10, claim.transaction_time.offset_text().view());
  bind_optional_text(stmt, 11, optional_timestamp_text(claim.valid_time.start));
  bind_optional_text(stmt, 12, optional_timestamp_text(claim.valid_time.end));
  // The confidence's own valid_time_confidence has no column: the window's
  // value is the one stored.
  stmt.bind_double(13, static_cast<double>(claim.valid_time.valid_time_confidence));
  stmt.bind_double(14, static_cast<double>(claim.confidence.value_confidence));
  stmt.bind_text(15, name_of(claim.criticality));
  stmt.bind_text(16, uuid_array_text(claim.derived_from));
  bind_optional_text(stmt, 17, optional_json_text(claim.metadata));
  if (claim.snapshot_schema_version)
    stmt.bind_int64(18, *claim.snapshot_schema_version);
  else
    stmt.bind_null(18);
  bind_optional_text(stmt, 19, granularity_text(claim.valid_time.start_granularity));
  bind_optional_text(stmt, 20, granularity_text(claim.valid_time.end_granularity));
}

template <class Binder>
void bind_claim_edge(Binder& stmt, const ClaimEdge& edge) {
  stmt.bind_text(1, edge.edge_id.text().view());
  stmt.bind_text(2, edge.agent_id);
  stmt.bind_text(3, edge.from_claim_id.text().view());
  stmt.bind_text(4, edge.to_claim_id.text().view());
  stmt.bind_text(5, name_of(edge.edge_kind));
  stmt.bind_text(6, edge.created_at.offset_text().view());
}

template <class Binder>
void bind_ledger_entry(Binder& stmt, const LedgerEntry& entry) {
  stmt.bind_text(1, entry.entry_id.text().view());
  stmt.bind_text(2, entry.agent_id);
  stmt.bind_text(3, entry.claim_ref.text().view());
  stmt.bind_text(4, name_of(entry.event_kind));
  stmt.bind_text(5, name_of(entry.disposition));
  bind_optional_text(stmt, 6, detail::optional_json_text(entry.rationale));
  stmt.bind_text(7, entry.recorded_at.offset_text().view());
}

template <class Binder>
void bind_validity_assertion(Binder& stmt, const ValidityAssertion& assertion) {
  const bool bound = assertion.kind.type == AssertionKind::Type::Bound;
  const std::string at = assertion.kind.at.to_offset_string();
  stmt.bind_text(1, assertion.assertion_id.text().view());
  stmt.bind_text(2, assertion.agent_id);
  stmt.bind_text(3, assertion.target_claim_id.text().view());
  stmt.bind_text(4, name_of(assertion.kind.type));
  if (bound) {
    stmt.bind_text(5, at);
    stmt.bind_null(6);
  } else {
    stmt.bind_null(5);
    stmt.bind_text(6, at);
  }
  stmt.bind_text(7, provenance_storage_string(assertion.provenance));
  stmt.bind_double(8, static_cast<double>(assertion.value_confidence));
  stmt.bind_double(9, static_cast<double>(assertion.valid_time_confidence));
  stmt.bind_text(10, assertion.asserted_at.offset_text().view());
}

// ---- reading: the current row, in the column order of the stores' SELECTs

// A claim's single valid_time_confidence column fills both the window's and
// the confidence's valid_time_confidence.
template <class E, class Row>
Result<Claim, E> claim_from_row(const Row& row) {
  using namespace detail;
  // Every column is read with its storage type first, in column order; then
  // the texts are parsed.
  VOSTREL_TRY_ASSIGN(auto claim_id, row.column_text_view(0));
  VOSTREL_TRY_ASSIGN(auto agent_id, row.column_text(1));
  VOSTREL_TRY_ASSIGN(auto subject, row.column_text(2));
  VOSTREL_TRY_ASSIGN(auto predicate, row.column_text(3));
  VOSTREL_TRY_ASSIGN(auto value, row.column_text_view(4));
  VOSTREL_TRY_ASSIGN(auto cardinality, row.column_text_view(5));
  VOSTREL_TRY_ASSIGN(auto provenance, row.column_text_view(6));
  VOSTREL_TRY_ASSIGN(auto anchor, row.column_optional_text_view(7));
  VOSTREL_TRY_ASSIGN(auto depth, row.column_int64(8));
  VOSTREL_TRY_ASSIGN(auto tx_time, row.column_text_view(9));
  VOSTREL_TRY_ASSIGN(auto vt_start, row.column_optional_text_view(10));
  VOSTREL_TRY_ASSIGN(auto vt_end, row.column_optional_text_view(11));
  VOSTREL_TRY_ASSIGN(auto vt_confidence, row.column_double(12));
  VOSTREL_TRY_ASSIGN(auto value_confidence, row.column_double(13));
  VOSTREL_TRY_ASSIGN(auto criticality, row.column_text_view(14));
  VOSTREL_TRY_ASSIGN(auto derived_from, row.column_text_view(15));
  VOSTREL_TRY_ASSIGN(auto metadata, row.column_optional_text_view(16));
  VOSTREL_TRY_ASSIGN(auto snapshot_version, row.column_optional_int64(17));
  VOSTREL_TRY_ASSIGN(auto start_granularity, row.column_optional_text_view(18));
  VOSTREL_TRY_ASSIGN(auto end_granularity, row.column_optional_text_view(19));

  Claim claim;
  VOSTREL_TRY_ASSIGN(claim.claim_ref, parse_uuid<E>(claim_id, "claim_id UUID parse"));
  claim.agent_id = std::move(agent_id);
  claim.fact.subject = std::move(subject);
  claim.fact.predicate = std::move(predicate);
  VOSTREL_TRY_ASSIGN(claim.fact.value, parse_stored_json<E>(value, "value JSON parse"));
  VOSTREL_TRY_ASSIGN(claim.cardinality,
                     (storage_enum<Cardinality, E>(cardinality, "unknown cardinality value: ")));
  VOSTREL_TRY_ASSIGN(claim.provenance, storage_provenance<E>(provenance));
  VOSTREL_TRY_ASSIGN(claim.criticality,
                     (storage_enum<Criticality, E>(criticality, "unknown criticality value: ")));
  if (anchor) {
    VOSTREL_TRY_ASSIGN(claim.external_anchor.nearest_external_anchor,
                       parse_uuid<E>(*anchor, "anchor UUID parse"));
  }
  claim.external_anchor.derivation_depth = static_cast<std::uint32_t>(depth);
  VOSTREL_TRY_ASSIGN(claim.transaction_time, stored_timestamp<E>(tx_time, "tx_time parse"));
  VOSTREL_TRY_ASSIGN(claim.valid_time.start,
                     parse_optional_timestamp<E>(vt_start, "valid_time_start parse"));
  VOSTREL_TRY_ASSIGN(claim.valid_time.end,
                     parse_optional_timestamp<E>(vt_end, "valid_time_end parse"));
  auto parents = parse_uuid_array(derived_from);
  if (!parents) {
    return std::unexpected(
        E::row_mapping(with_label("derived_from JSON parse", parents.error())));
  }
  claim.derived_from = std::move(*parents);
  if (metadata) {
    VOSTREL_TRY_ASSIGN(claim.metadata, parse_stored_json<E>(*metadata, "metadata JSON parse"));
  }
  if (snapshot_version) claim.snapshot_schema_version = static_cast<std::uint32_t>(*snapshot_version);
  claim.valid_time.start_granularity = granularity_from(start_granularity);
  claim.valid_time.end_granularity = granularity_from(end_granularity);
  // One column feeds both valid-time confidences.
  claim.valid_time.valid_time_confidence = static_cast<float>(vt_confidence);
  claim.confidence.valid_time_confidence = static_cast<float>(vt_confidence);
  claim.confidence.value_confidence = static_cast<float>(value_confidence);
  return claim;
}

template <class E, class Row>
Result<ClaimEdge, E> claim_edge_from_row(const Row& row) {
  using namespace detail;
  VOSTREL_TRY_ASSIGN(auto edge_id, row.column_text_view(0));
  VOSTREL_TRY_ASSIGN(auto agent_id, row.column_text(1));
  VOSTREL_TRY_ASSIGN(auto from_claim, row.column_text_view(2));
  VOSTREL_TRY_ASSIGN(auto to_claim, row.column_text_view(3));
  VOSTREL_TRY_ASSIGN(auto edge_kind, row.column_text_view(4));
  VOSTREL_TRY_ASSIGN(auto created_at, row.column_text_view(5));

  ClaimEdge edge;
  VOSTREL_TRY_ASSIGN(edge.edge_id, parse_uuid<E>(edge_id, "edge_id UUID"));
  edge.agent_id = std::move(agent_id);
  VOSTREL_TRY_ASSIGN(edge.from_claim_id, parse_uuid<E>(from_claim, "from_claim UUID"));
  VOSTREL_TRY_ASSIGN(edge.to_claim_id, parse_uuid<E>(to_claim, "to_claim UUID"));
  VOSTREL_TRY_ASSIGN(edge.edge_kind,
                     (storage_enum<EdgeKind, E>(edge_kind, "unknown edge_kind value: ")));
  VOSTREL_TRY_ASSIGN(edge.created_at, stored_timestamp<E>(created_at, "created_at parse"));
  return edge;
}

template <class E, class Row>
Result<LedgerEntry, E> ledger_entry_from_row(const Row& row) {
  using namespace detail;
  VOSTREL_TRY_ASSIGN(auto entry_id, row.column_text_view(0));
  VOSTREL_TRY_ASSIGN(auto agent_id, row.column_text(1));
  VOSTREL_TRY_ASSIGN(auto claim_id, row.column_text_view(2));
  VOSTREL_TRY_ASSIGN(auto event_kind, row.column_text_view(3));
  VOSTREL_TRY_ASSIGN(auto disposition, row.column_text_view(4));
  VOSTREL_TRY_ASSIGN(auto rationale, row.column_optional_text_view(5));
  VOSTREL_TRY_ASSIGN(auto recorded_at, row.column_text_view(6));

  LedgerEntry entry;
  VOSTREL_TRY_ASSIGN(entry.entry_id, parse_uuid<E>(entry_id, "entry_id UUID"));
  entry.agent_id = std::move(agent_id);
  VOSTREL_TRY_ASSIGN(entry.claim_ref, parse_uuid<E>(claim_id, "claim_id UUID"));
  VOSTREL_TRY_ASSIGN(entry.event_kind, (storage_enum<LedgerEventKind, E>(
                                           event_kind, "unknown ledger event_kind value: ")));
  VOSTREL_TRY_ASSIGN(entry.disposition,
                     (storage_enum<Disposition, E>(disposition, "unknown disposition value: ")));
  if (rationale) {
    VOSTREL_TRY_ASSIGN(entry.rationale, parse_rationale<E>(*rationale));
  }
  VOSTREL_TRY_ASSIGN(entry.recorded_at,
                     stored_timestamp<E>(recorded_at, "recorded_at parse"));
  return entry;
}

template <class E>
Result<AssertionKind, E> assertion_kind_from(std::string_view kind,
                                             const std::optional<std::string_view>& bound_at,
                                             const std::optional<std::string_view>& reopen_at) {
  using namespace detail;
  if (kind == "Bound") {
    if (!bound_at) return std::unexpected(E::row_mapping("bound_at is NULL for Bound assertion"));
    VOSTREL_TRY_ASSIGN(auto at, stored_timestamp<E>(*bound_at, "bound_at parse"));
    return AssertionKind::bound(at);
  }
  if (kind == "Reopen") {
    if (!reopen_at)
      return std::unexpected(E::row_mapping("reopen_at is NULL for Reopen assertion"));
    VOSTREL_TRY_ASSIGN(auto at, stored_timestamp<E>(*reopen_at, "reopen_at parse"));
    return AssertionKind::reopen(at);
  }
  return std::unexpected(unknown_storage_string<E>("unknown assertion_kind: ", kind));
}

template <class E, class Row>
Result<ValidityAssertion, E> validity_assertion_from_row(const Row& row) {
  using namespace detail;
  VOSTREL_TRY_ASSIGN(auto assertion_id, row.column_text_view(0));
  VOSTREL_TRY_ASSIGN(auto agent_id, row.column_text(1));
  VOSTREL_TRY_ASSIGN(auto target, row.column_text_view(2));
  VOSTREL_TRY_ASSIGN(auto kind, row.column_text_view(3));
  VOSTREL_TRY_ASSIGN(auto bound_at, row.column_optional_text_view(4));
  VOSTREL_TRY_ASSIGN(auto reopen_at, row.column_optional_text_view(5));
  VOSTREL_TRY_ASSIGN(auto provenance, row.column_text_view(6));
  VOSTREL_TRY_ASSIGN(auto value_confidence, row.column_double(7));
  VOSTREL_TRY_ASSIGN(auto vt_confidence, row.column_double(8));
  VOSTREL_TRY_ASSIGN(auto asserted_at, row.column_text_view(9));

  ValidityAssertion assertion;
  VOSTREL_TRY_ASSIGN(assertion.assertion_id, parse_uuid<E>(assertion_id, "assertion_id UUID"));
  assertion.agent_id = std::move(agent_id);
  VOSTREL_TRY_ASSIGN(assertion.target_claim_id, parse_uuid<E>(target, "target_claim UUID"));
  VOSTREL_TRY_ASSIGN(assertion.kind, assertion_kind_from<E>(kind, bound_at, reopen_at));
  VOSTREL_TRY_ASSIGN(assertion.provenance, storage_provenance<E>(provenance));
  assertion.value_confidence = static_cast<float>(value_confidence);
  assertion.valid_time_confidence = static_cast<float>(vt_confidence);
  VOSTREL_TRY_ASSIGN(assertion.asserted_at,
                     stored_timestamp<E>(asserted_at, "asserted_at parse"));
  return assertion;
}

// ---- cuts of valid time: cut_id, agent_id, target_claim_id,
// correcting_claim_id, cut_start, cut_end, recorded_at

template <class Binder>
void bind_valid_time_cut(Binder& stmt, const ValidTimeCut& cut) {
  using namespace detail;
  stmt.bind_text(1, cut.cut_id.text().view());
  stmt.bind_text(2, cut.agent_id);
  stmt.bind_text(3, cut.target_claim_id.text().view());
  bind_optional_text(stmt, 4, optional_uuid_text(cut.correcting_claim_id));
  bind_optional_text(stmt, 5, optional_timestamp_text(cut.start));
  bind_optional_text(stmt, 6, optional_timestamp_text(cut.end));
  stmt.bind_text(7, cut.recorded_at.offset_text().view());
}

template <class E, class Row>
Result<ValidTimeCut, E> valid_time_cut_from_row(const Row& row) {
  using namespace detail;
  ValidTimeCut cut;
  VOSTREL_TRY_ASSIGN(cut.cut_id, (uuid_column<E, Row>(row, 0, "cut_id UUID")));
  VOSTREL_TRY_ASSIGN(cut.agent_id, row.column_text(1));
  VOSTREL_TRY_ASSIGN(cut.target_claim_id, (uuid_column<E, Row>(row, 2, "target_claim_id UUID")));
  VOSTREL_TRY_ASSIGN(auto correcting, row.column_optional_text_view(3));
  if (correcting) {
    VOSTREL_TRY_ASSIGN(cut.correcting_claim_id,
                       parse_uuid<E>(*correcting, "correcting_claim_id UUID"));
  }
  VOSTREL_TRY_ASSIGN(auto start, row.column_optional_text_view(4));
  VOSTREL_TRY_ASSIGN(cut.start, parse_optional_timestamp<E>(start, "cut_start parse"));
  VOSTREL_TRY_ASSIGN(auto end, row.column_optional_text_view(5));
  VOSTREL_TRY_ASSIGN(cut.end, parse_optional_timestamp<E>(end, "cut_end parse"));
  VOSTREL_TRY_ASSIGN(auto recorded_at, row.column_text_view(6));
  VOSTREL_TRY_ASSIGN(cut.recorded_at, stored_timestamp<E>(recorded_at, "recorded_at parse"));
  return cut;
}

// ---- agents

// agent_id, claims, entries.
template <class E, class Row>
Result<AgentSummary, E> agent_summary_from_row(const Row& row) {
  AgentSummary summary;
  VOSTREL_TRY_ASSIGN(summary.agent_id, row.column_text(0));
  VOSTREL_TRY_ASSIGN(auto claims, row.column_int64(1));
  VOSTREL_TRY_ASSIGN(auto entries, row.column_int64(2));
  summary.claims = static_cast<std::uint64_t>(claims);
  summary.entries = static_cast<std::uint64_t>(entries);
  return summary;
}

// ---- single columns

// claim_id: the claim listings.
template <class E, class Row>
Result<ClaimRef, E> claim_id_from_row(const Row& row) {
  return uuid_column<E>(row, 0, "claim_id UUID");
}

// predicate: a subject's predicates.
template <class E, class Row>
Result<std::string, E> predicate_from_row(const Row& row) {
  VOSTREL_TRY_ASSIGN(auto predicate, row.column_text(0));
  return predicate;
}

// subject, predicate: a line.
template <class E, class Row>
Result<std::pair<std::string, std::string>, E> line_from_row(const Row& row) {
  VOSTREL_TRY_ASSIGN(auto subject, row.column_text(0));
  VOSTREL_TRY_ASSIGN(auto predicate, row.column_text(1));
  return std::pair<std::string, std::string>(std::move(subject), std::move(predicate));
}

// ---- pending adjudication rows

// The ten parameters of the pending insert, in column order.
template <class Binder>
void bind_pending_row(Binder& stmt, const PendingAdjudicationRow& row) {
  stmt.bind_text(1, row.handle_id.text().view());
  stmt.bind_text(2, row.agent_id);
  stmt.bind_text(3, row.subject);
  stmt.bind_text(4, row.predicate);
  stmt.bind_text(5, row.challenger_claim_ref.text().view());
  stmt.bind_text(6, row.incumbent_claim_ref.text().view());
  // The record writer cannot fail, so there is no serialization error to
  // report before the insert.
  stmt.bind_text(7, to_json_text(row.request_payload));
  stmt.bind_text(8, row.queued_at.offset_text().view());
  bind_optional_text(stmt, 9, detail::optional_timestamp_text(row.expires_at));
  stmt.bind_text(10, row.status);
}

template <class E, class Row>
Result<PendingAdjudicationRow, E> pending_row_from_row(const Row& row) {
  using namespace detail;
  VOSTREL_TRY_ASSIGN(auto handle_id, row.column_text_view(0));
  VOSTREL_TRY_ASSIGN(auto agent_id, row.column_text(1));
  VOSTREL_TRY_ASSIGN(auto subject, row.column_text(2));
  VOSTREL_TRY_ASSIGN(auto predicate, row.column_text(3));
  VOSTREL_TRY_ASSIGN(auto challenger, row.column_text_view(4));
  VOSTREL_TRY_ASSIGN(auto incumbent, row.column_text_view(5));
  VOSTREL_TRY_ASSIGN(auto payload, row.column_text_view(6));
  VOSTREL_TRY_ASSIGN(auto queued_at, row.column_text_view(7));
  VOSTREL_TRY_ASSIGN(auto expires_at, row.column_optional_text_view(8));
  VOSTREL_TRY_ASSIGN(auto status, row.column_text(9));

  PendingAdjudicationRow out;
  VOSTREL_TRY_ASSIGN(out.handle_id, parse_uuid<E>(handle_id, "handle_id UUID"));
  out.agent_id = std::move(agent_id);
  out.subject = std::move(subject);
  out.predicate = std::move(predicate);
  VOSTREL_TRY_ASSIGN(out.challenger_claim_ref,
                     parse_uuid<E>(challenger, "challenger_claim_ref UUID"));
  VOSTREL_TRY_ASSIGN(out.incumbent_claim_ref, parse_uuid<E>(incumbent, "incumbent_claim_ref UUID"));
  auto request = adjudication_request_from_json_text(payload);
  if (!request)
    return std::unexpected(E::row_mapping(with_label("request_payload JSON", request.error())));
  out.request_payload = std::move(*request);
  VOSTREL_TRY_ASSIGN(out.queued_at, stored_timestamp<E>(queued_at, "queued_at parse"));
  VOSTREL_TRY_ASSIGN(out.expires_at, parse_optional_timestamp<E>(expires_at, "expires_at parse"));
  out.status = std::move(status);
  return out;
}

}  // namespace vostrel::record_rows
