#pragma once

#include <memory>

#include "core/application/dto.h"
#include "core/calibration.h"
#include "core/error.h"
#include "core/ports/persistence.h"

namespace vostrel {

class QueryMemoryUseCase {
 public:
  QueryMemoryUseCase(EngineCalibration calibration, std::shared_ptr<PersistencePort> store);
  // `now`: the real current time (also when the query is as of an earlier time).
  MemResult<QueryMemoryResponse> execute_with_time(const QueryMemoryRequest& request,
                                                   Timestamp now);

 private:
  EngineCalibration calibration_;
  std::shared_ptr<PersistencePort> store_;
};

}  // namespace vostrel
