#include "core/engine/gateway.h"

#include <utility>

namespace vostrel {

MemResult<Claim> stamp(UnstampedClaim unstamped, Timestamp transaction_time) {
  // Refuse before drawing an identifier: a refused claim leaves no trace.
  if (!unstamped.provenance) return std::unexpected(MemError::missing_provenance());

  Claim claim;
  claim.claim_ref = ClaimRef::new_random();
  claim.transaction_time = transaction_time;
  // A claim without a window gets the empty one: nothing known, no confidence.
  claim.valid_time = unstamped.valid_time ? std::move(*unstamped.valid_time) : ValidTime{};
  claim.agent_id = std::move(unstamped.agent_id);
  claim.fact = std::move(unstamped.fact);
  claim.derived_from = std::move(unstamped.derived_from);
  claim.external_anchor = std::move(unstamped.external_anchor);
  claim.metadata = std::move(unstamped.metadata);
  claim.confidence = unstamped.confidence;
  claim.cardinality = unstamped.cardinality;
  claim.criticality = unstamped.criticality;
  claim.provenance = *unstamped.provenance;
  claim.snapshot_schema_version = std::nullopt;
  return claim;
}

}  // namespace vostrel
