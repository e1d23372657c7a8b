#include "python/display.h"

#include <utility>

#include "types/forms.h"
#include "types/time.h"

namespace vostrel {

EnrichedBelief enrich_belief(Belief belief) {
  EnrichedBelief out;
  out.valid_from_display =
      format_valid_time_endpoint(belief.valid_time.start, belief.valid_time.start_granularity);
  out.valid_until_display =
      format_valid_time_endpoint(belief.valid_time.end, belief.valid_time.end_granularity);
  out.belief = std::move(belief);
  return out;
}

EnrichedQueryMemoryResponse enrich_query_memory(QueryMemoryResponse response) {
  BeliefProjection& p = response.belief;
  EnrichedQueryMemoryResponse out;
  EnrichedBeliefProjection& e = out.belief;
  e.status = p.status;
  if (p.primary) e.primary = enrich_belief(std::move(*p.primary));
  e.alternatives.reserve(p.alternatives.size());
  for (Belief& b : p.alternatives) e.alternatives.push_back(enrich_belief(std::move(b)));
  e.currency = p.currency;
  e.criticality = p.criticality;
  e.staleness = std::move(p.staleness);
  e.markers = std::move(p.markers);
  return out;
}

void write_record(ValueSink& out, const EnrichedBelief& v) {
  // The belief's own keys, flattened into the same dict as the display keys.
  const Belief& b = v.belief;
  out.begin_object();
  out.key("claim_ref");
  write_record(out, b.claim_ref);
  out.key("fact");
  write_record(out, b.fact);
  out.key("provenance");
  write_record(out, b.provenance);
  out.key("valid_time");
  write_record(out, b.valid_time);
  out.key("transaction_time");
  write_record(out, b.transaction_time);
  out.key("confidence");
  write_record(out, b.confidence);
  out.key("currency_signal");
  write_record(out, b.currency_signal);
  out.key("criticality");
  write_record(out, b.criticality);
  if (v.valid_from_display) {
    out.key("valid_from_display");
    out.string_value(*v.valid_from_display);
  }
  if (v.valid_until_display) {
    out.key("valid_until_display");
    out.string_value(*v.valid_until_display);
  }
  out.end_object();
}

void write_record(ValueSink& out, const EnrichedQueryMemoryResponse& v) {
  const EnrichedBeliefProjection& p = v.belief;
  out.begin_object();
  out.key("belief");
  out.begin_object();
  out.key("status");
  write_record(out, p.status);
  out.key("primary");
  if (p.primary) {
    write_record(out, *p.primary);
  } else {
    out.null_value();
  }
  out.key("alternatives");
  out.begin_array();
  for (const EnrichedBelief& b : p.alternatives) write_record(out, b);
  out.end_array();
  out.key("currency");
  write_record(out, p.currency);
  out.key("criticality");
  write_record(out, p.criticality);
  out.key("staleness");
  write_record(out, p.staleness);
  out.key("markers");
  out.begin_array();
  for (Marker m : p.markers) write_record(out, m);
  out.end_array();
  out.end_object();
  out.end_object();
}

}  // namespace vostrel
