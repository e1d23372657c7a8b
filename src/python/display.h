#pragma once

// The display enrichment of query_memory results: every belief handed to
// Python carries, after its own keys, its valid-time endpoints rendered at the
// precision the host stated them ("2020-03" for a month), each key left out
// when its endpoint is unknown or open.

#include <optional>
#include <string>
#include <vector>

#include "core/application/dto.h"
#include "types/belief.h"
#include "types/value_io.h"

namespace vostrel {

struct EnrichedBelief {
  Belief belief;
  std::optional<std::string> valid_from_display;
  std::optional<std::string> valid_until_display;
};

using EnrichedBeliefProjection = ProjectionOf<EnrichedBelief>;

struct EnrichedQueryMemoryResponse {
  EnrichedBeliefProjection belief;
};

EnrichedBelief enrich_belief(Belief belief);
EnrichedQueryMemoryResponse enrich_query_memory(QueryMemoryResponse response);

// {"belief": {"status", "primary" (None when absent), "alternatives",
// "currency", "criticality", "staleness", "markers"}}; each belief with its
// eight keys, then "valid_from_display" and "valid_until_display" when present.
void write_record(ValueSink& out, const EnrichedBelief& v);
void write_record(ValueSink& out, const EnrichedQueryMemoryResponse& v);

}  // namespace vostrel
