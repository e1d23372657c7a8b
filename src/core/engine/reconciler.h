#pragma once

#include <optional>
#include <vector>

#include "core/engine/valid_time_pieces.h"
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
  // The incumbent's effective valid time (its window less the cuts that
  // apply); null: its window as it stands.
  const std::vector<ValidPiece>* incumbent_valid_time = nullptr;
};

// Classifies the challenger against the incumbent and packs the Proposal.
Proposal reconcile(const ReconcilerInput& input);

}  // namespace vostrel
