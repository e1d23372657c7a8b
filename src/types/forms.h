#pragma once

// The JSON and dictionary forms of every record: written in declaration order
// with absent optionals as null (except the granularities of a ValidTime, left
// out when absent), read by one set of rules:
//  - keys in any order, unknown keys skipped whatever they hold;
//  - "duplicate field `{key}`" for a key met twice;
//  - optional fields may be missing or null; others fail "missing field `{key}`"
//    (the first missing one in field order);
//  - enumerations by exact name, else "unknown variant `{given}`, expected ...";
//  - a value of the wrong kind fails with "invalid type: {found}, expected {what}".

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/shared_json.h"
#include "types/adjudication.h"
#include "types/belief.h"
#include "types/claim.h"
#include "types/json_sink.h"
#include "types/ledger.h"
#include "types/time.h"
#include "types/value_io.h"

namespace vostrel {

void write_record(ValueSink& out, const Fact& v);
void write_record(ValueSink& out, const SubjectLineRef& v);
void write_record(ValueSink& out, const Confidence& v);
void write_record(ValueSink& out, const ProvenanceLabel& v);  // "type" first
void write_record(ValueSink& out, const ExternalAnchor& v);
void write_record(ValueSink& out, const ValidTime& v);
void write_record(ValueSink& out, const Claim& v);
void write_record(ValueSink& out, const CurrencySignal& v);
void write_record(ValueSink& out, const Belief& v);
void write_record(ValueSink& out, const StalenessFlag& v);
void write_record(ValueSink& out, const LedgerEntry& v);
void write_record(ValueSink& out, const AdjudicationRequest& v);
void write_record(ValueSink& out, const AdjudicationOutcome& v);

// Enumerations are written as their names.
template <class E>
  requires requires { EnumNames<E>::kNames; }
void write_record(ValueSink& out, E v) {
  out.name_value(name_of(v));
}

// Timestamps in record form ("Z"); UUIDs in lowercase hyphenated form.
void write_record(ValueSink& out, const Timestamp& v);
void write_record(ValueSink& out, const Uuid& v);

// Plain text, and 32-bit floats (every float of a record is one).
inline void write_record(ValueSink& out, const std::string& v) { out.string_value(v); }
inline void write_record(ValueSink& out, float v) { out.f32_value(v); }

// Free JSON values as they are, unsigned counts and flags. Each takes its own
// type only: a Json is constructible from nearly anything, and a number or a
// pointer converts to bool.
template <class T>
  requires std::same_as<T, Json> || std::same_as<T, SharedJson>
void write_record(ValueSink& out, const T& v) {
  out.json_value(v);
}
template <class T>
  requires std::unsigned_integral<T> && (!std::same_as<T, bool>)
void write_record(ValueSink& out, T v) {
  out.uint_value(v);
}
template <std::same_as<bool> T>
void write_record(ValueSink& out, T v) {
  out.bool_value(v);
}

// An optional value: the value's form, or null when absent.
template <class T>
void write_record(ValueSink& out, const std::optional<T>& v) {
  if (v) write_record(out, *v);
  else out.null_value();
}

// A list: an array of the elements' forms, in order.
template <class T>
void write_record(ValueSink& out, const std::vector<T>& items) {
  out.begin_array();
  for (const auto& item : items) write_record(out, item);
  out.end_array();
}

// Members of a record object: each key followed by its value's form, in the
// order given.
inline void write_members(ValueSink&) {}
template <class T, class... Rest>
void write_members(ValueSink& out, std::string_view key, const T& value, const Rest&... rest) {
  out.key(key);
  write_record(out, value);
  write_members(out, rest...);
}

// A record object of the given members: write_object(out, "a", v.a, "b", v.b).
template <class... Members>
void write_object(ValueSink& out, const Members&... members) {
  out.begin_object();
  write_members(out, members...);
  out.end_object();
}

// The eight keys of a belief, without the enclosing object, so that records
// which extend a belief (display enrichment) write them the same way.
void write_belief_fields(ValueSink& out, const Belief& v);

// A projection of any belief type (plain or enriched): the seven keys in order.
template <class B>
void write_record(ValueSink& out, const ProjectionOf<B>& v) {
  write_object(out, "status", v.status, "primary", v.primary, "alternatives", v.alternatives,
               "currency", v.currency, "criticality", v.criticality, "staleness", v.staleness,
               "markers", v.markers);
}

// Readers. The message is the detail of the failure (no "bad request:" prefix).
TextResult<Fact> read_fact(const ValueSource& in);
TextResult<SubjectLineRef> read_subject_line_ref(const ValueSource& in);
TextResult<Confidence> read_confidence(const ValueSource& in);
TextResult<ProvenanceLabel> read_provenance_label(const ValueSource& in);
TextResult<ExternalAnchor> read_external_anchor(const ValueSource& in);
TextResult<ValidTime> read_valid_time(const ValueSource& in);
TextResult<Claim> read_claim(const ValueSource& in);
TextResult<CurrencySignal> read_currency_signal(const ValueSource& in);
TextResult<Belief> read_belief(const ValueSource& in);
TextResult<AdjudicationRequest> read_adjudication_request(const ValueSource& in);
TextResult<AdjudicationResponse> read_adjudication_response(const ValueSource& in);

// Scalar readers shared with the request records of the use cases.
TextResult<std::string> read_string(const ValueSource& in);
TextResult<Uuid> read_uuid(const ValueSource& in);          // expects "a formatted UUID string"
TextResult<Timestamp> read_timestamp(const ValueSource& in);
TextResult<float> read_f32(const ValueSource& in);           // numbers rounded to 32 bits

// The same two for a named field, whose name (`path`, such as
// "valid_time.start") leads the failures that only a request can bring:
// "{path}: instant outside the years 0000-9999" and
// "{path}: NaN is not a confidence" (stored text holds a non-finite score
// as null, which reads as NaN; only a request can give a NaN number).
// Infinite confidences are read as they are.
TextResult<Timestamp> read_timestamp_at(const ValueSource& in, std::string_view path);
TextResult<float> read_confidence_at(const ValueSource& in, std::string_view path);

// Field readers for read_object_fields: read_timestamp_at and
// read_confidence_at bound to `path`, a literal. (A bare pointer keeps the
// field's reader small enough to be stored without an allocation.)
inline auto timestamp_at(const char* path) {
  return [path](const ValueSource& in) { return read_timestamp_at(in, path); };
}
inline auto confidence_at(const char* path) {
  return [path](const ValueSource& in) { return read_confidence_at(in, path); };
}
TextResult<std::uint32_t> read_u32(const ValueSource& in);
TextResult<std::uint64_t> read_u64(const ValueSource& in);
TextResult<Json> read_json(const ValueSource& in);

template <class E>
  requires requires { EnumNames<E>::kNames; }
TextResult<E> read_enum(const ValueSource& in) {
  if (in.kind() != ValueSource::Kind::String) return fail(invalid_type_message(in, "a string"));
  auto text = in.get_string();
  if (!text) return fail(std::move(text.error()));
  if (auto v = enum_from_name<E>(*text)) return *v;
  return fail(unknown_variant_message<E>(*text));
}

// JSON text of a record (compact), and a record read back from JSON text.
// Reading text reports duplicate keys, which a parsed Json tree cannot.
template <class T>
std::string to_json_text(const T& value) {
  JsonTextSink sink;
  write_record(sink, value);
  return std::move(sink).take();
}
TextResult<AdjudicationRequest> adjudication_request_from_json_text(std::string_view text);
TextResult<Claim> claim_from_json_text(std::string_view text);

// Readers over JSON text, for tests and stored payloads: parses `text`
// preserving duplicate keys and hands a ValueSource to `fn`.
TextResult<void> with_json_source(std::string_view text,
                                  const std::function<TextResult<void>(const ValueSource&)>& fn);

}  // namespace vostrel
