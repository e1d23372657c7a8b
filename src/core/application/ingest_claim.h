#pragma once

#include <memory>

#include "core/application/dto.h"
#include "core/calibration.h"
#include "core/error.h"
#include "core/ports/erased_pending_store.h"
#include "core/ports/oracle.h"
#include "core/ports/persistence.h"

namespace vostrel {

// The write path: stamp, firewall, fold, reconcile, gate, one transaction, and
// for a queued claim (with oracle and pending store) the oracle call and the
// pending row after the commit.
class IngestClaimUseCase {
 public:
  IngestClaimUseCase(EngineCalibration calibration, std::shared_ptr<PersistencePort> store,
                     std::shared_ptr<OraclePort> oracle,              // may be null
                     std::shared_ptr<ErasedPendingStore> pending);    // may be null

  MemResult<IngestClaimResponse> execute_with_time(IngestClaimRequest request,
                                                   Timestamp transaction_time);

 private:
  EngineCalibration calibration_;
  std::shared_ptr<PersistencePort> store_;
  std::shared_ptr<OraclePort> oracle_;
  std::shared_ptr<ErasedPendingStore> pending_;
};

}  // namespace vostrel
