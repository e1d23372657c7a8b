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
  out.begin_object();
  write_belief_fields(out, v.belief);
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
  out.begin_object();
  out.key("belief");
  write_projection(out, v.belief);
  out.end_object();
}

}  // namespace vostrel
