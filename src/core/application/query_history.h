#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/application/dto.h"
#include "core/calibration.h"
#include "core/engine/truth_engine.h"
#include "core/error.h"
#include "core/ports/persistence.h"

namespace vostrel {

// One effective end per claim (claims in timeline order): the next claim's
// effective instant; none for the last.
std::vector<std::optional<Timestamp>> compute_effective_windows(
    const std::vector<ClaimWithStatus>& timeline, const EngineCalibration& calibration);

// "External/UserAsserted", "External/ExternalFirstHand", "RecallReEntry", "ModelDerived".
std::string format_provenance(const ProvenanceLabel& label);

class QueryHistoryUseCase {
 public:
  QueryHistoryUseCase(EngineCalibration calibration, std::shared_ptr<PersistencePort> store);
  // Every claim of the line, live or not, in fold order (the timeline); each
  // holds until the next one takes over. Current: a current claim of the
  // line folded at `now`.
  MemResult<QueryHistoryResponse> execute_with_time(const QueryHistoryRequest& request,
                                                    Timestamp now);

 private:
  EngineCalibration calibration_;
  std::shared_ptr<PersistencePort> store_;
};

}  // namespace vostrel
