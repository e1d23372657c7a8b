// Writers of the record forms. Each writes its keys in declaration order; the
// same calls produce JSON text and Python dictionaries, so key order and value
// shapes are fixed here once.

#include "types/forms.h"

namespace vostrel {

// A timestamp is written as a bare string in its record text form, not as an object.
void write_record(ValueSink& out, const Timestamp& v) {
  out.string_value(v.record_text().view());
}

// A Uuid is written as its text form.
void write_record(ValueSink& out, const Uuid& v) { out.string_value(v.text().view()); }

// Each pair is a key followed by its field, and the pairs are written in the order listed.
// Changing that order changes both the JSON text and the Python dictionary order.
void write_record(ValueSink& out, const Fact& v) {
  write_object(out, "subject", v.subject, "predicate", v.predicate, "value", v.value);
}

void write_record(ValueSink& out, const SubjectLineRef& v) {
  write_object(out, "agent_id", v.agent_id, "subject", v.subject, "predicate", v.predicate);
}

void write_record(ValueSink& out, const Confidence& v) {
  write_object(out, "value_confidence", v.value_confidence, "valid_time_confidence",
               v.valid_time_confidence);
}

// Written by hand rather than through write_object, because one member depends on the label.
void write_record(ValueSink& out, const ProvenanceLabel& v) {
  out.begin_object();
  write_members(out, "type", v.type);
  // `kind` appears only for external labels, so a non-external label is an object with the single
  // key `type`.
  if (v.is_external()) write_members(out, "kind", v.kind);
  out.end_object();
}

void write_record(ValueSink& out, const ExternalAnchor& v) {
  write_object(out, "nearest_external_anchor", v.nearest_external_anchor, "derivation_depth",
               v.derivation_depth);
}

// Opened by hand because the two granularity members are conditional. The three fixed members
// always come first, so a granularity key, when present, follows valid_time_confidence.
void write_record(ValueSink& out, const ValidTime& v) {
  out.begin_object();
  write_members(out, "start", v.start, "end", v.end, "valid_time_confidence",
                v.valid_time_confidence);
  // Granularities are display hints: left out entirely when not stated.
  if (v.start_granularity) write_members(out, "start_granularity", *v.start_granularity);
  if (v.end_granularity) write_members(out, "end_granularity", *v.end_granularity);
  out.end_object();
}

// Thirteen members in this order. Nested records such as the fact, provenance and valid time are
// written by their own overloads above, so their shapes come from there.
void write_record(ValueSink& out, const Claim& v) {
  write_object(out, "claim_ref", v.claim_ref, "agent_id", v.agent_id, "fact", v.fact,
               "cardinality", v.cardinality, "provenance", v.provenance, "external_anchor",
               v.external_anchor, "transaction_time", v.transaction_time, "valid_time",
               v.valid_time, "confidence", v.confidence, "criticality", v.criticality,
               "derived_from", v.derived_from, "metadata", v.metadata,
               "snapshot_schema_version", v.snapshot_schema_version);
}

void write_record(ValueSink& out, const CurrencySignal& v) {
  write_object(out, "last_refreshed_at", v.last_refreshed_at, "state", v.state,
               "corroboration_count", v.corroboration_count);
}

// Emits members only, with no object braces. The caller must already have opened an object, as
// write_record(Belief) does just below.
void write_belief_fields(ValueSink& out, const Belief& v) {
  write_members(out, "claim_ref", v.claim_ref, "fact", v.fact, "provenance", v.provenance,
                "valid_time", v.valid_time, "transaction_time", v.transaction_time, "confidence",
                v.confidence, "currency_signal", v.currency_signal, "criticality",
                v.criticality);
}

// A belief object contains exactly the members of write_belief_fields, wrapped in braces.
void write_record(ValueSink& out, const Belief& v) {
  out.begin_object();
  write_belief_fields(out, v);
  out.end_object();
}

void write_record(ValueSink& out, const StalenessFlag& v) {
  write_object(out, "is_stale", v.is_stale, "reason", v.reason);
}

// Timestamps and ids inside the entry go through the string overloads above, so recorded_at and
// entry_id appear as strings.
void write_record(ValueSink& out, const LedgerEntry& v) {
  write_object(out, "entry_id", v.entry_id, "agent_id", v.agent_id, "claim_ref", v.claim_ref,
               "event_kind", v.event_kind, "disposition", v.disposition, "rationale",
               v.rationale, "recorded_at", v.recorded_at);
}

// The incumbent and challenger members use whatever overloads match their field types.
void write_record(ValueSink& out, const AdjudicationRequest& v) {
  write_object(out, "subject_line", v.subject_line, "incumbent", v.incumbent, "challenger",
               v.challenger, "criticality", v.criticality, "reason", v.reason);
}

void write_record(ValueSink& out, const AdjudicationOutcome& v) {
  write_object(out, "handle_id", v.handle_id, "disposition", v.disposition, "claim_ref",
               v.claim_ref);
}

}  // namespace vostrel
