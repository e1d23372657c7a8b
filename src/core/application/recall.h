#pragma once

#include <memory>

#include "core/application/dto.h"
#include "core/application/recall/vector_cache.h"
#include "core/calibration.h"
#include "core/error.h"
#include "core/ports/persistence.h"
#include "core/ports/recall.h"

namespace vostrel {

// Finds the lines whose current beliefs at the request's times best match
// its words, its embedding, or both (fused by reciprocal rank). Every read
// runs in one read session: the matches, the vectors committed since the
// cache last caught up, and each touched line's fold, which is exactly
// query_memory's at the same times.
class RecallUseCase {
 public:
  RecallUseCase(EngineCalibration calibration, std::shared_ptr<PersistencePort> store,
                std::shared_ptr<RecallPort> recall, std::shared_ptr<VectorCache> vectors);

  // `now`: the real current time (also when the recall is as of an earlier time).
  MemResult<RecallResponse> execute_with_time(const RecallRequest& request, Timestamp now);

 private:
  MemResult<RecallResponse> execute_in(PortSession& session, const RecallRequest& request,
                                       Timestamp now);

  EngineCalibration calibration_;
  std::shared_ptr<PersistencePort> store_;
  std::shared_ptr<RecallPort> recall_;
  std::shared_ptr<VectorCache> vectors_;
};

}  // namespace vostrel
