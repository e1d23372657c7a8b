#pragma once

#include <optional>
#include <vector>

#include "core/error.h"
#include "types/claim.h"

namespace vostrel {

// The claim fields of an ingest request, before identity and transaction time.
struct UnstampedClaim {
  AgentId agent_id;
  Fact fact;
  std::vector<ClaimRef> derived_from;
  ExternalAnchor external_anchor;
  std::optional<ValidTime> valid_time;
  std::optional<Json> metadata;
  Confidence confidence;
  Cardinality cardinality = Cardinality::Unknown;
  Criticality criticality = Criticality::Medium;
  std::optional<ProvenanceLabel> provenance;
};

// Gives the claim a new random ClaimRef and `transaction_time`, and the empty
// window (no start, no end, confidence 0.0) when it has none. Fails with
// MissingProvenance, drawing no identifier, when the label is absent.
MemResult<Claim> stamp(UnstampedClaim unstamped, Timestamp transaction_time);

}  // namespace vostrel
