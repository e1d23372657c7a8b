/*
 * Declares the use case that answers a QuerySubjectRequest at a given time, built from an engine
 * calibration and a shared persistence store that it keeps for each call.
 */
#pragma once

#include <memory>

#include "core/application/dto.h"
#include "core/calibration.h"
#include "core/error.h"
#include "core/ports/persistence.h"

namespace vostrel {

class QuerySubjectUseCase {
 public:
  QuerySubjectUseCase(EngineCalibration calibration, std::shared_ptr<PersistencePort> store);
  MemResult<QuerySubjectResponse> execute_with_time(const QuerySubjectRequest& request,
                                                    Timestamp now);

 private:
  EngineCalibration calibration_;
  std::shared_ptr<PersistencePort> store_;
};

}  // namespace vostrel
