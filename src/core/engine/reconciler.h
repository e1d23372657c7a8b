#pragma once

#include <optional>
#include <vector>

#include "types/proposal.h"

namespace vostrel {

struct ReconcilerInput {
  const std::vector<ClaimRef>& superseded;
  const std::optional<Belief>& incumbent;
  const Claim& challenger;
  float measured_confidence = 0.0f;
  float threshold = 0.7f;
  Cardinality cardinality = Cardinality::Unknown;
  bool oracle_present = false;
  bool multiple_current = false;
};

// Classifies the challenger against the incumbent and packs the Proposal.
Proposal reconcile(const ReconcilerInput& input);

}  // namespace vostrel
