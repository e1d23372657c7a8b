#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/ports/erased_pending_store.h"
#include "core/ports/persistence.h"
#include "types/adjudication.h"

namespace vostrel {

// The disposition of `claim`'s entry with the greatest recorded_at; among equal
// times the later entry in the list wins. Absent when the claim has none.
std::optional<Disposition> latest_disposition_from_ledger(const std::vector<LedgerEntry>& entries,
                                                          const ClaimRef& claim);

class SubmitAdjudicationUseCase {
 public:
  SubmitAdjudicationUseCase(std::shared_ptr<PersistencePort> store,
                            std::shared_ptr<ErasedPendingStore> pending);
  MemResult<AdjudicationOutcome> execute(const AdjudicationResponse& response,
                                         Timestamp transaction_time);

 private:
  std::shared_ptr<PersistencePort> store_;
  std::shared_ptr<ErasedPendingStore> pending_;
};

}  // namespace vostrel
