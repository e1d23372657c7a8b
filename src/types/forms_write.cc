// Writers of the record forms. Each writes its keys in declaration order; the
// same calls produce JSON text and Python dictionaries, so key order and value
// shapes are fixed here once.

#include "types/forms.h"

namespace vostrel {

void write_record(ValueSink& out, const Timestamp& v) {
  // Records often carry one instant twice in a row (a belief's transaction
  // time and its last refresh): the text last made on this thread is reused
  // for an equal instant.
  struct Last {
    bool held = false;
    Timestamp at;
    Timestamp::Text text;
  };
  thread_local Last last;
  if (!last.held || last.at != v) {
    last.text = v.record_text();
    last.at = v;
    last.held = true;
  }
  out.string_value(last.text.view());
}

void write_record(ValueSink& out, const Uuid& v) { out.string_value(v.text().view()); }

void write_record(ValueSink& out, const Fact& v) {
  out.begin_object();
  out.key("subject");
  out.string_value(v.subject);
  out.key("predicate");
  out.string_value(v.predicate);
  out.key("value");
  out.json_value(v.value);
  out.end_object();
}

void write_record(ValueSink& out, const SubjectLineRef& v) {
  out.begin_object();
  out.key("agent_id");
  out.string_value(v.agent_id);
  out.key("subject");
  out.string_value(v.subject);
  out.key("predicate");
  out.string_value(v.predicate);
  out.end_object();
}

void write_record(ValueSink& out, const Confidence& v) {
  out.begin_object();
  out.key("value_confidence");
  out.f32_value(v.value_confidence);
  out.key("valid_time_confidence");
  out.f32_value(v.valid_time_confidence);
  out.end_object();
}

void write_record(ValueSink& out, const ProvenanceLabel& v) {
  out.begin_object();
  out.key("type");
  write_record(out, v.type);
  if (v.is_external()) {
    out.key("kind");
    write_record(out, v.kind);
  }
  out.end_object();
}

void write_record(ValueSink& out, const ExternalAnchor& v) {
  out.begin_object();
  out.key("nearest_external_anchor");
  write_optional(out, v.nearest_external_anchor);
  out.key("derivation_depth");
  out.uint_value(v.derivation_depth);
  out.end_object();
}

void write_record(ValueSink& out, const ValidTime& v) {
  out.begin_object();
  out.key("start");
  write_optional(out, v.start);
  out.key("end");
  write_optional(out, v.end);
  out.key("valid_time_confidence");
  out.f32_value(v.valid_time_confidence);
  // Granularities are display hints: left out entirely when not stated.
  if (v.start_granularity) {
    out.key("start_granularity");
    write_record(out, *v.start_granularity);
  }
  if (v.end_granularity) {
    out.key("end_granularity");
    write_record(out, *v.end_granularity);
  }
  out.end_object();
}

void write_record(ValueSink& out, const Claim& v) {
  out.begin_object();
  out.key("claim_ref");
  write_record(out, v.claim_ref);
  out.key("agent_id");
  out.string_value(v.agent_id);
  out.key("fact");
  write_record(out, v.fact);
  out.key("cardinality");
  write_record(out, v.cardinality);
  out.key("provenance");
  write_record(out, v.provenance);
  out.key("external_anchor");
  write_record(out, v.external_anchor);
  out.key("transaction_time");
  write_record(out, v.transaction_time);
  out.key("valid_time");
  write_record(out, v.valid_time);
  out.key("confidence");
  write_record(out, v.confidence);
  out.key("criticality");
  write_record(out, v.criticality);
  out.key("derived_from");
  out.begin_array();
  for (const auto& ref : v.derived_from) write_record(out, ref);
  out.end_array();
  out.key("metadata");
  if (v.metadata) out.json_value(*v.metadata);
  else out.null_value();
  out.key("snapshot_schema_version");
  if (v.snapshot_schema_version) out.uint_value(*v.snapshot_schema_version);
  else out.null_value();
  out.end_object();
}

void write_record(ValueSink& out, const CurrencySignal& v) {
  out.begin_object();
  out.key("last_refreshed_at");
  write_record(out, v.last_refreshed_at);
  out.key("state");
  write_record(out, v.state);
  out.key("corroboration_count");
  out.uint_value(v.corroboration_count);
  out.end_object();
}

void write_belief_fields(ValueSink& out, const Belief& v) {
  out.key("claim_ref");
  write_record(out, v.claim_ref);
  out.key("fact");
  write_record(out, v.fact);
  out.key("provenance");
  write_record(out, v.provenance);
  out.key("valid_time");
  write_record(out, v.valid_time);
  out.key("transaction_time");
  write_record(out, v.transaction_time);
  out.key("confidence");
  write_record(out, v.confidence);
  out.key("currency_signal");
  write_record(out, v.currency_signal);
  out.key("criticality");
  write_record(out, v.criticality);
}

void write_record(ValueSink& out, const Belief& v) {
  out.begin_object();
  write_belief_fields(out, v);
  out.end_object();
}

void write_record(ValueSink& out, const StalenessFlag& v) {
  out.begin_object();
  out.key("is_stale");
  out.bool_value(v.is_stale);
  out.key("reason");
  if (v.reason) out.string_value(*v.reason);
  else out.null_value();
  out.end_object();
}

void write_record(ValueSink& out, const BeliefProjection& v) { write_projection(out, v); }

void write_record(ValueSink& out, const LedgerEntry& v) {
  out.begin_object();
  out.key("entry_id");
  write_record(out, v.entry_id);
  out.key("agent_id");
  out.string_value(v.agent_id);
  out.key("claim_ref");
  write_record(out, v.claim_ref);
  out.key("event_kind");
  write_record(out, v.event_kind);
  out.key("disposition");
  write_record(out, v.disposition);
  out.key("rationale");
  if (v.rationale) out.json_value(*v.rationale);
  else out.null_value();
  out.key("recorded_at");
  write_record(out, v.recorded_at);
  out.end_object();
}

void write_record(ValueSink& out, const AdjudicationRequest& v) {
  out.begin_object();
  out.key("subject_line");
  write_record(out, v.subject_line);
  out.key("incumbent");
  write_record(out, v.incumbent);
  out.key("challenger");
  write_record(out, v.challenger);
  out.key("criticality");
  write_record(out, v.criticality);
  out.key("reason");
  write_record(out, v.reason);
  out.end_object();
}

void write_record(ValueSink& out, const AdjudicationOutcome& v) {
  out.begin_object();
  out.key("handle_id");
  write_record(out, v.handle_id);
  out.key("disposition");
  write_record(out, v.disposition);
  out.key("claim_ref");
  write_record(out, v.claim_ref);
  out.end_object();
}

}  // namespace vostrel
