#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/ports/pending_adjudication.h"
#include "core/ports/persistence.h"
#include "types/adjudication.h"

namespace vostrel {

// The disposition of `claim`'s entry with the greatest recorded_at; among equal
// times the later entry in the list wins. Absent when the claim has none.
std::optional<Disposition> latest_disposition_from_ledger(const std::vector<LedgerEntry>& entries,
                                                          const ClaimRef& claim);

// Applies a verdict: looks the pending row up, then in one write transaction
// of the row's agent reads the row and the challenger's ledger again, and
// writes the verdict (or the lazy expiry) together with the row's new status.
class SubmitAdjudicationUseCase {
 public:
  SubmitAdjudicationUseCase(std::shared_ptr<PersistencePort> store,
                            std::shared_ptr<PendingAdjudicationPort> pending);
  MemResult<AdjudicationOutcome> execute(const AdjudicationResponse& response,
                                         Timestamp transaction_time);

 private:
  // The outcome, or nothing when the handle is unknown or its request no
  // longer open (after writing the lazy expiry, when that is due).
  MemResult<std::optional<AdjudicationOutcome>> settle(PortTxn& txn,
                                                       const AdjudicationResponse& response,
                                                       Timestamp transaction_time);

  std::shared_ptr<PersistencePort> store_;
  std::shared_ptr<PendingAdjudicationPort> pending_;
};

}  // namespace vostrel
