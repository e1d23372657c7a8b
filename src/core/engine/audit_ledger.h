#pragma once

// The audit's reading of the ledger.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/ports/persistence.h"

namespace vostrel {

// Which entries of one agent's ledger an audit query asks for.
struct AuditQueryRequest {
  AgentId agent_id;
  std::optional<ClaimRef> claim_ref;
  std::optional<Timestamp> from_tx_time;
  std::uint64_t limit = 0;
  // The newest `limit` entries (of the claim alone when one is named)
  // instead of the oldest.
  bool newest = false;
};

// The agent's oldest `limit` entries from `from_tx_time` on, narrowed to the
// claim when given (after the limit), newest first. With `newest`, the first
// `limit` entries of that answer as it would be without a limit: the claim
// narrows before the limit counts.
PortResult<std::vector<LedgerEntry>> query_ledger(PersistencePort& store, PortSession& session,
                                                  const AuditQueryRequest& request);

// The entries of query_ledger for a request without `newest`, handed to
// `visit` as the store reads them, in the opposite order: oldest first. On
// failure, what was visited is to be thrown away.
PortResult<void> visit_ledger_query(PersistencePort& store, PortSession& session,
                                    const AuditQueryRequest& request, LedgerEntryVisitor& visit);

}  // namespace vostrel
