#pragma once

#include <optional>

#include "support/timestamp.h"
#include "support/uuid.h"
#include "types/identity.h"

namespace vostrel {

// A stretch of valid time cut out of a claim from `recorded_at` on: by a
// correcting claim (its window) or by a retraction (no correcting claim).
// No start: from the beginning; no end: open.
struct ValidTimeCut {
  Uuid cut_id;
  AgentId agent_id;
  ClaimRef target_claim_id;
  std::optional<ClaimRef> correcting_claim_id;
  std::optional<Timestamp> start;
  std::optional<Timestamp> end;
  Timestamp recorded_at;

  friend bool operator==(const ValidTimeCut&, const ValidTimeCut&) = default;
};

}  // namespace vostrel
