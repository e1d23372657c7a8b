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
  return {std::move(response.belief).map(enrich_belief)};
}

void write_record(ValueSink& out, const EnrichedBelief& v) {
  // The belief's own keys, flattened into the same dict as the display keys.
  out.begin_object();
  write_belief_fields(out, v.belief);
  // Each display key only when its endpoint is known and closed.
  if (v.valid_from_display) write_members(out, "valid_from_display", *v.valid_from_display);
  if (v.valid_until_display) write_members(out, "valid_until_display", *v.valid_until_display);
  out.end_object();
}

void write_record(ValueSink& out, const EnrichedQueryMemoryResponse& v) {
  write_object(out, "belief", v.belief);
}

}  // namespace vostrel
