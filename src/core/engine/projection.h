#pragma once

#include <vector>

#include "core/calibration.h"
#include "core/engine/truth_engine.h"
#include "types/belief.h"
#include "types/ledger.h"

namespace vostrel {

// Currency of a belief refreshed at `refreshed` as seen at `now`: whole seconds
// of age divided by 86400; negative ages are Fresh.
CurrencyState currency_state_at(Timestamp refreshed, Timestamp now,
                                const EngineCalibration& calibration);

// Turns a fold result into the answer for one subject line. Pure; never fails.
BeliefProjection project(const FoldResult& fold, const std::vector<LedgerEntry>& entries,
                         Timestamp now, const EngineCalibration& calibration, bool contested);

}  // namespace vostrel
