#pragma once

#include <vector>

#include "core/application/dto.h"
#include "core/ports/persistence.h"

namespace vostrel {

// The agent's oldest `limit` entries from `from_tx_time` on, narrowed to the
// claim when given (after the limit), newest first.
PortResult<std::vector<LedgerEntry>> query_ledger(PersistencePort& store,
                                                  const AuditQueryRequest& request);

}  // namespace vostrel
