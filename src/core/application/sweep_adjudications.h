#pragma once

#include <memory>

#include "core/error.h"
#include "core/ports/pending_adjudication.h"
#include "core/ports/persistence.h"

namespace vostrel {

// Returns stuck queued claims to Contested, one item per write transaction:
// an expired request (the entry and the row's "expired" commit together) or
// an orphan, a queued claim without a pending row. A claim whose ingest is
// still asking its oracle in this process is not an orphan and is left alone.
class SweepAdjudicationsUseCase {
 public:
  SweepAdjudicationsUseCase(std::shared_ptr<PersistencePort> store,
                            std::shared_ptr<PendingAdjudicationPort> pending);
  // True when the claim was reverted to Contested, false when nothing was to do.
  MemResult<bool> revert_expired_row(const PendingAdjudicationRow& row, Timestamp sweep_time);
  MemResult<bool> revert_orphan(const OrphanedQueuedClaim& orphan, Timestamp sweep_time);

 private:
  std::shared_ptr<PersistencePort> store_;
  std::shared_ptr<PendingAdjudicationPort> pending_;
};

}  // namespace vostrel
