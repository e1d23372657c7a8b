#pragma once

#include <memory>

#include "core/application/dto.h"
#include "core/calibration.h"
#include "core/error.h"
#include "core/ports/erased_pending_store.h"
#include "core/ports/oracle.h"
#include "core/ports/persistence.h"

namespace vostrel {

// The write path: stamp; then, in one write transaction taken before anything
// is read, firewall, lineage check, fold, reconcile, gate and the appends;
// and for a queued claim (with oracle and pending store) the oracle call
// after the commit, outside any transaction, and the pending row in a
// transaction of its own. A claim whose sources are named twice or are not
// claims of the agent is refused with BadRequest and writes nothing. A claim
// that corrects others is judged without them and, when its disposition is
// live, cuts its window out of each of them in the same transaction.
class IngestClaimUseCase {
 public:
  IngestClaimUseCase(EngineCalibration calibration, std::shared_ptr<PersistencePort> store,
                     std::shared_ptr<OraclePort> oracle,              // may be null
                     std::shared_ptr<ErasedPendingStore> pending);    // may be null

  MemResult<IngestClaimResponse> execute_with_time(IngestClaimRequest request,
                                                   Timestamp transaction_time);

 private:
  struct Settled;
  MemResult<Settled> settle(PortTxn& txn, const Claim& claim,
                            const std::vector<ClaimRef>& corrects, Timestamp transaction_time);
  MemResult<void> escalate(AdjudicationRequest adjudication, const ClaimRef& challenger,
                           Timestamp transaction_time);

  EngineCalibration calibration_;
  std::shared_ptr<PersistencePort> store_;
  std::shared_ptr<OraclePort> oracle_;
  std::shared_ptr<ErasedPendingStore> pending_;
};

}  // namespace vostrel
