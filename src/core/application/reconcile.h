#pragma once

#include <memory>
#include <optional>

#include "core/application/dto.h"
#include "core/calibration.h"
#include "core/error.h"
#include "core/ports/oracle.h"
#include "core/ports/persistence.h"

namespace vostrel {

class ReconcileUseCase {
 public:
  ReconcileUseCase(EngineCalibration calibration, std::shared_ptr<PersistencePort> store,
                   std::shared_ptr<OraclePort> oracle);  // may be null; only its presence counts
  // Reads the clock itself, once it holds the write lock (after the
  // empty-request shortcut). Reads and writes run in one write transaction.
  MemResult<ReconcileResponse> execute(const ReconcileRequest& request);
  // The same with an injected `now`, for tests.
  MemResult<ReconcileResponse> execute_at(const ReconcileRequest& request, Timestamp now);

 private:
  MemResult<ReconcileResponse> run(const ReconcileRequest& request,
                                   std::optional<Timestamp> given_now);

  EngineCalibration calibration_;
  std::shared_ptr<PersistencePort> store_;
  std::shared_ptr<OraclePort> oracle_;
};

}  // namespace vostrel
