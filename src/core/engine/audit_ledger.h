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
};

// The agent's oldest `limit` entries from `from_tx_time` on, narrowed to the
// claim when given (after the limit), newest first.
PortResult<std::vector<LedgerEntry>> query_ledger(PersistencePort& store, PortSession& session,
                                                  const AuditQueryRequest& request);

}  // namespace vostrel
