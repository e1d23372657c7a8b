#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/application/dto.h"
#include "core/calibration.h"
#include "core/error.h"
#include "core/ports/oracle.h"
#include "core/ports/pending_adjudication.h"
#include "core/ports/persistence.h"
#include "core/ports/recall.h"

namespace vostrel {

// The write path: stamp; then, in one write transaction taken before anything
// is read, firewall, lineage check, fold, reconcile, gate and the appends;
// and for a queued claim (with oracle and pending store) the oracle call
// after the commit, outside any transaction, and the pending row in a
// transaction of its own. A claim whose sources are named twice or are not
// claims of the agent is refused with BadRequest and writes nothing; so is an
// embedding whose length differs from the agent's stored embeddings of its
// model. A stored claim's embedding is written in the claim's transaction. A
// claim that corrects others is judged without them and, when its disposition
// is live, cuts its window out of each of them in the same transaction.
class IngestClaimUseCase {
 public:
  IngestClaimUseCase(EngineCalibration calibration, std::shared_ptr<PersistencePort> store,
                     std::shared_ptr<OraclePort> oracle,                  // may be null
                     std::shared_ptr<PendingAdjudicationPort> pending,   // may be null
                     std::shared_ptr<RecallPort> recall = nullptr);      // may be null

  MemResult<IngestClaimResponse> execute_with_time(IngestClaimRequest request,
                                                   Timestamp transaction_time);

 private:
  struct Settled;
  // Everything the transaction decides and writes for the stamped claim.
  MemResult<Settled> settle(PortTxn& txn, const Claim& claim,
                            const std::optional<Embedding>& embedding,
                            const std::vector<ClaimRef>& corrects);
  // The firewall's answer when it stops the claim: the claim is then stored
  // nowhere.
  MemResult<std::optional<Settled>> screen(PortTxn& txn, const Claim& claim);
  // The claims a correcting claim names, checked; none when it names none.
  // `line` keeps the claims the answer points into.
  MemResult<std::vector<const Claim*>> check_corrects(PortTxn& txn, const Claim& claim,
                                                      const std::vector<ClaimRef>& corrects,
                                                      std::vector<Claim>& line);
  // The claim judged against its line without the claims it corrects, and
  // stored with its decision; once live, it cuts its window out of those.
  MemResult<Settled> commit_judged(PortTxn& txn, const Claim& claim,
                                   const std::optional<Embedding>& embedding,
                                   const std::vector<const Claim*>& corrected);
  // Asks the oracle about a queued claim and stores the pending row.
  MemResult<void> escalate(AdjudicationRequest adjudication, const ClaimRef& challenger,
                           Timestamp transaction_time);

  EngineCalibration calibration_;
  std::shared_ptr<PersistencePort> store_;
  std::shared_ptr<OraclePort> oracle_;
  std::shared_ptr<PendingAdjudicationPort> pending_;
  std::shared_ptr<RecallPort> recall_;
};

}  // namespace vostrel
