#pragma once

#include "core/calibration.h"
#include "types/proposal.h"

namespace vostrel {

// The admission gate: decides the disposition, route and stored rationale of a
// proposed claim. Pure; never fails.
GateDecision adjudicate(const Proposal& proposal, const EngineCalibration& calibration);

}  // namespace vostrel
