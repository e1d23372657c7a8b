#pragma once

#include <vector>

#include "core/application/dto.h"
#include "core/ports/persistence.h"

namespace vostrel {

// The agent's oldest `limit` entries from `from_tx_time` on, narrowed to the
// claim when given (after the limit), newest first. With `newest`, the first
// `limit` entries of that answer as it would be without a limit: the claim
// narrows before the limit counts.
PortResult<std::vector<LedgerEntry>> query_ledger(PersistencePort& store, PortSession& session,
                                                  const AuditQueryRequest& request);

// The entries of query_ledger handed to `visit` as the store reads them, in
// the opposite order: oldest first. On failure, what was visited is to be
// thrown away.
PortResult<void> visit_ledger_query(PersistencePort& store, PortSession& session,
                                    const AuditQueryRequest& request, LedgerEntryVisitor& visit);

}  // namespace vostrel
