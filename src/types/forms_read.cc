// Readers of the record forms, over any ValueSource (stored JSON text or
// Python objects). Nothing is returned partially built: a record is only
// handed back once every field has been read.

#include "types/forms.h"

#include <cmath>
#include <limits>
#include <string>

#include "types/field_reader.h"

namespace vostrel {

namespace {

using Kind = ValueSource::Kind;

// Reads a non-negative integer no larger than max; expected names the target type in both
// messages. A non-integer kind fails as an invalid type. An integer that get_u64 cannot give, or
// that is above max, fails as an invalid value; for example, 4294967296 read as a u32 gives
// "invalid value: {described}, expected u32".
TextResult<std::uint64_t> read_unsigned(const ValueSource& in, std::uint64_t max,
                                        const char* expected) {
  if (in.kind() != Kind::Int) return fail(invalid_type_message(in, expected));
  auto v = in.get_u64();
  if (!v || *v > max) return fail("invalid value: " + in.describe() + ", expected " + expected);
  return *v;
}

// The "kind" member of a provenance label, kept until "type" is known (the two
// may come in either order).
struct KindContent {
  bool present = false;
  bool is_null = false;
  // Set only when get_string succeeds, so a string that cannot be read is treated as not a string.
  bool is_string = false;
  std::string text;        // the string, when it is one
  // Kept as text so the message can be built after the walk, once the type is known.
  std::string described;   // describe() of the value, for messages
};

// Checks the captured kind against the type. External needs a present string naming an
// ExternalKind. Every other type needs kind missing or null. For example, type External with a
// numeric kind fails "invalid type: {described}, expected a string".
TextResult<ProvenanceLabel> label_from_parts(ProvenanceLabel::Type type, const KindContent& kind) {
  if (type == ProvenanceLabel::Type::External) {
    // A missing kind is only an error once the type is known to be External, which is why kind is
    // captured rather than read on sight.
    if (!kind.present) return fail("missing field `kind`");
    if (!kind.is_string) return fail("invalid type: " + kind.described + ", expected a string");
    auto k = enum_from_name<ExternalKind>(kind.text);
    if (!k) return fail(unknown_variant_message<ExternalKind>(kind.text));
    return ProvenanceLabel::external(*k);
  }
  // RecallReEntry and ModelDerived carry nothing: "kind" may only be absent or null.
  if (kind.present && !kind.is_null)
    return fail("invalid type: " + kind.described + ", expected null");
  // The second member is value-initialised, since these types take no kind.
  return ProvenanceLabel{type, {}};
}

// Never fails. It records presence, nullness, the text when the value is a readable string, and
// describe() for later messages.
KindContent capture_kind(const ValueSource& v) {
  KindContent c;
  c.present = true;
  c.is_null = v.kind() == Kind::Null;
  if (v.kind() == Kind::String) {
    if (auto text = v.get_string()) {
      c.is_string = true;
      c.text = std::move(*text);
    }
  }
  c.described = v.describe();
  return c;
}

// Used when the label is neither array nor object, and for an empty array.
constexpr const char* kProvenanceExpected = "adjacently tagged enum ProvenanceLabel";

// The [type, content] form of stored labels.
TextResult<ProvenanceLabel> read_provenance_array(const ValueSource& in) {
  // The first element must read as a type name, and a bad one fails the walk at once, before any
  // length check. The second element is captured as the kind, and later ones are only counted. For
  // example, ["External", "x", 1] walks all three elements and then fails with "invalid length 3,
  // expected 2 elements in sequence".
  std::optional<ProvenanceLabel::Type> type;
  KindContent kind;
  std::size_t count = 0;
  auto walked = in.for_each_element([&](const ValueSource& e) -> TextResult<void> {
    ++count;
    if (count == 1) {
      auto t = read_enum<ProvenanceLabel::Type>(e);
      if (!t) return fail(std::move(t.error()));
      type = *t;
    } else if (count == 2) {
      kind = capture_kind(e);
    }
    return {};
  });
  if (!walked) return fail(std::move(walked.error()));
  // With no elements, type is still nullopt, so this check must come before the dereference below.
  if (count == 0)
    return fail("invalid length 0, expected " + std::string(kProvenanceExpected));
  if (count > 2)
    return fail("invalid length " + std::to_string(count) + ", expected 2 elements in sequence");
  // A one-element array leaves kind not present. That is accepted for non-External types, but
  // External fails with "missing field `kind`".
  return label_from_parts(*type, kind);
}

}  // namespace

// ---- scalars

TextResult<std::string> read_string(const ValueSource& in) {
  // Other kinds are refused before get_string. get_string may still fail, and its error is passed
  // on unchanged.
  if (in.kind() != Kind::String) return fail(invalid_type_message(in, "a string"));
  return in.get_string();
}

TextResult<Uuid> read_uuid(const ValueSource& in) {
  constexpr const char* kExpected = "a formatted UUID string";
  if (in.kind() != Kind::String) return fail(invalid_type_message(in, kExpected));
  auto text = in.get_string();
  if (!text) return fail(std::move(text.error()));
  auto uuid = Uuid::parse(*text);
  // The message carries both the described value and the parser's own error text.
  if (!uuid)
    return fail("invalid value: " + in.describe() + ", expected " + kExpected +
                " (UUID parsing failed: " + uuid.error() + ")");
  return *uuid;
}

TextResult<Timestamp> read_timestamp(const ValueSource& in) {
  if (in.kind() != Kind::String)
    return fail(invalid_type_message(in, "an RFC 3339 date and time string"));
  auto text = in.get_string();
  if (!text) return fail(std::move(text.error()));
  // parse_rfc3339's result is returned as is, so its errors, Timestamp::kOutsideYears included,
  // reach the caller without a prefix.
  return Timestamp::parse_rfc3339(*text);
}

// Floats are narrowed from the double value. Integers are converted straight to float. Null gives
// NaN only when the source allows it, and every other kind fails as "f32".
TextResult<float> read_f32(const ValueSource& in) {
  switch (in.kind()) {
    case Kind::Float:
      return static_cast<float>(in.get_f64());
    case Kind::Int: {
      // Straight to float: going through double first could round twice.
      if (auto i = in.get_i64()) return static_cast<float>(*i);
      // Reached only when get_i64 gives no value. get_f64 is the last resort when neither integer
      // read succeeds.
      if (auto u = in.get_u64()) return static_cast<float>(*u);
      return static_cast<float>(in.get_f64());
    }
    case Kind::Null:
      // Non-finite scores are stored as null; reading one back gives NaN so
      // that every stored form stays readable. Requests must give a number.
      if (in.null_float_is_nan()) return std::numeric_limits<float>::quiet_NaN();
      // A null the source does not allow as NaN fails like any other wrong kind.
      return fail(invalid_type_message(in, "f32"));
    default:
      return fail(invalid_type_message(in, "f32"));
  }
}

TextResult<Timestamp> read_timestamp_at(const ValueSource& in, std::string_view path) {
  auto at = read_timestamp(in);
  // Only the out-of-years failure gains the path, as "valid_time.start: {error}". Kind and format
  // failures come back unchanged.
  if (!at && at.error() == Timestamp::kOutsideYears)
    return fail(std::string(path) + ": " + at.error());
  return at;
}

// Only a Float-kind NaN is refused. A null turned into NaN by read_f32 passes, as do infinities
// and every finite value; no range is checked here.
TextResult<float> read_confidence_at(const ValueSource& in, std::string_view path) {
  auto score = read_f32(in);
  // A NaN number: stored text holds a non-finite score as null instead.
  if (score && in.kind() == Kind::Float && std::isnan(*score))
    return fail(std::string(path) + ": NaN is not a confidence");
  return score;
}

TextResult<std::uint32_t> read_u32(const ValueSource& in) {
  // Bounding at the u32 maximum means the cast below cannot truncate.
  auto v = read_unsigned(in, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!v) return fail(std::move(v.error()));
  return static_cast<std::uint32_t>(*v);
}

TextResult<std::uint64_t> read_u64(const ValueSource& in) {
  // The bound is the full u64 range, so only kind and get_u64 failures remain.
  return read_unsigned(in, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// No kind check: every value kind is handed to to_json, which gives the result or error.
TextResult<Json> read_json(const ValueSource& in) { return in.to_json(); }

// ---- records

TextResult<Fact> read_fact(const ValueSource& in) {
  // The readers built by field() hold references into v, so v must outlive read_object_fields, as
  // it does here as a local. "struct Fact" is the expected text when in is not an object.
  Fact v;
  auto r = read_object_fields(in, "struct Fact",
                              {field("subject", v.subject, read_string),
                               field("predicate", v.predicate, read_string),
                               field("value", v.value, read_json)});
  if (!r) return fail(std::move(r.error()));
  return v;
}

TextResult<SubjectLineRef> read_subject_line_ref(const ValueSource& in) {
  SubjectLineRef v;
  // Same key order as Claim::subject_line builds it: agent, subject, predicate.
  auto r = read_object_fields(in, "struct SubjectLineRef",
                              {field("agent_id", v.agent_id, read_string),
                               field("subject", v.subject, read_string),
                               field("predicate", v.predicate, read_string)});
  if (!r) return fail(std::move(r.error()));
  return v;
}

TextResult<Confidence> read_confidence(const ValueSource& in) {
  Confidence v;
  // Both scores are required. The paths prefix NaN failures, e.g. a NaN value_confidence gives
  // "confidence.value_confidence: NaN is not a confidence".
  auto r = read_object_fields(in, "struct Confidence",
                              {field("value_confidence", v.value_confidence,
                                     confidence_at("confidence.value_confidence")),
                               field("valid_time_confidence", v.valid_time_confidence,
                                     confidence_at("confidence.valid_time_confidence"))});
  if (!r) return fail(std::move(r.error()));
  return v;
}

// Accepts the [type, kind] array form or an object. The object is walked by hand rather than
// through read_object_fields, because what kind must hold depends on type, and the two keys may
// come in either order. Other keys are skipped.
TextResult<ProvenanceLabel> read_provenance_label(const ValueSource& in) {
  if (in.kind() == Kind::Array) return read_provenance_array(in);
  if (in.kind() != Kind::Object) return fail(invalid_type_message(in, kProvenanceExpected));
  std::optional<ProvenanceLabel::Type> type;
  KindContent kind;
  auto walked = in.for_each_member([&](std::string_view key, const ValueSource& value)
                                       -> TextResult<void> {
    if (key == "type") {
      // Refused before reading, so a second "type" fails even when it repeats the same name.
      if (type) return fail("duplicate field `type`");
      auto t = read_enum<ProvenanceLabel::Type>(value);
      if (!t) return fail(std::move(t.error()));
      type = *t;
    } else if (key == "kind") {
      if (kind.present) return fail("duplicate field `kind`");
      kind = capture_kind(value);
    }
    return {};
  });
  if (!walked) return fail(std::move(walked.error()));
  // Checked after the walk, so a missing type is reported instead of any problem with kind.
  if (!type) return fail("missing field `type`");
  return label_from_parts(*type, kind);
}

TextResult<ExternalAnchor> read_external_anchor(const ValueSource& in) {
  ExternalAnchor v;
  // A missing or null nearest_external_anchor leaves nullopt; derivation_depth is required and
  // limited to u32.
  auto r = read_object_fields(
      in, "struct ExternalAnchor",
      {optional_field("nearest_external_anchor", v.nearest_external_anchor, read_uuid),
       field("derivation_depth", v.derivation_depth, read_u32)});
  if (!r) return fail(std::move(r.error()));
  return v;
}

TextResult<ValidTime> read_valid_time(const ValueSource& in) {
  ValidTime v;
  // start, end and both granularities may be missing or null. valid_time_confidence is required,
  // and its NaN failure is prefixed with its path.
  auto r = read_object_fields(
      in, "struct ValidTime",
      {optional_field("start", v.start, timestamp_at("valid_time.start")),
       optional_field("end", v.end, timestamp_at("valid_time.end")),
       field("valid_time_confidence", v.valid_time_confidence,
             confidence_at("valid_time.valid_time_confidence")),
       optional_field("start_granularity", v.start_granularity, read_enum<DateGranularity>),
       optional_field("end_granularity", v.end_granularity, read_enum<DateGranularity>)});
  if (!r) return fail(std::move(r.error()));
  return v;
}

namespace {

// Elements are read as UUIDs in order, and the first bad one stops the walk with its own message.
// An empty array gives an empty list, and duplicates are kept.
TextResult<std::vector<ClaimRef>> read_claim_refs(const ValueSource& in) {
  if (in.kind() != Kind::Array) return fail(invalid_type_message(in, "a sequence"));
  std::vector<ClaimRef> refs;
  auto walked = in.for_each_element([&](const ValueSource& e) -> TextResult<void> {
    auto ref = read_uuid(e);
    if (!ref) return fail(std::move(ref.error()));
    refs.push_back(*ref);
    return {};
  });
  if (!walked) return fail(std::move(walked.error()));
  return refs;
}

}  // namespace

TextResult<Claim> read_claim(const ValueSource& in) {
  Claim v;
  // Thirteen keys, eleven required. Nested failures come back without the outer key, e.g. a
  // non-string fact.subject gives read_string's message alone. transaction_time uses plain
  // read_timestamp, so its out-of-years failure has no path. A null metadata reads as absent.
  auto r = read_object_fields(
      in, "struct Claim",
      {field("claim_ref", v.claim_ref, read_uuid),
       field("agent_id", v.agent_id, read_string),
       field("fact", v.fact, read_fact),
       field("cardinality", v.cardinality, read_enum<Cardinality>),
       field("provenance", v.provenance, read_provenance_label),
       field("external_anchor", v.external_anchor, read_external_anchor),
       field("transaction_time", v.transaction_time, read_timestamp),
       field("valid_time", v.valid_time, read_valid_time),
       field("confidence", v.confidence, read_confidence),
       field("criticality", v.criticality, read_enum<Criticality>),
       field("derived_from", v.derived_from, read_claim_refs),
       optional_field("metadata", v.metadata, read_json),
       optional_field("snapshot_schema_version", v.snapshot_schema_version, read_u32)});
  if (!r) return fail(std::move(r.error()));
  return v;
}

TextResult<CurrencySignal> read_currency_signal(const ValueSource& in) {
  CurrencySignal v;
  // All three keys are required; corroboration_count above the u32 maximum fails as an invalid
  // value.
  auto r = read_object_fields(in, "struct CurrencySignal",
                              {field("last_refreshed_at", v.last_refreshed_at, read_timestamp),
                               field("state", v.state, read_enum<CurrencyState>),
                               field("corroboration_count", v.corroboration_count, read_u32)});
  if (!r) return fail(std::move(r.error()));
  return v;
}

TextResult<Belief> read_belief(const ValueSource& in) {
  Belief v;
  // Eight keys, all required; a belief has no agent, cardinality, anchor or derivation keys.
  auto r = read_object_fields(in, "struct Belief",
                              {field("claim_ref", v.claim_ref, read_uuid),
                               field("fact", v.fact, read_fact),
                               field("provenance", v.provenance, read_provenance_label),
                               field("valid_time", v.valid_time, read_valid_time),
                               field("transaction_time", v.transaction_time, read_timestamp),
                               field("confidence", v.confidence, read_confidence),
                               field("currency_signal", v.currency_signal, read_currency_signal),
                               field("criticality", v.criticality, read_enum<Criticality>)});
  if (!r) return fail(std::move(r.error()));
  return v;
}

TextResult<AdjudicationRequest> read_adjudication_request(const ValueSource& in) {
  AdjudicationRequest v;
  // criticality and reason must be given here even though the struct has defaults for both.
  auto r = read_object_fields(in, "struct AdjudicationRequest",
                              {field("subject_line", v.subject_line, read_subject_line_ref),
                               field("incumbent", v.incumbent, read_belief),
                               field("challenger", v.challenger, read_claim),
                               field("criticality", v.criticality, read_enum<Criticality>),
                               field("reason", v.reason, read_enum<OverturnReason>)});
  if (!r) return fail(std::move(r.error()));
  return v;
}

TextResult<AdjudicationResponse> read_adjudication_response(const ValueSource& in) {
  AdjudicationResponse v;
  // evidence_provenance accepts either label form, array or object.
  auto r = read_object_fields(
      in, "struct AdjudicationResponse",
      {field("handle_id", v.handle_id, read_uuid),
       field("verdict", v.verdict, read_enum<AdjudicationVerdict>),
       field("evidence_provenance", v.evidence_provenance, read_provenance_label)});
  if (!r) return fail(std::move(r.error()));
  return v;
}

}  // namespace vostrel
