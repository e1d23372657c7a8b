#include "core/engine/audit_ledger.h"

#include <algorithm>
#include <utility>

namespace vostrel {

PortResult<std::vector<LedgerEntry>> query_ledger(PersistencePort& store, PortSession& session,
                                                  const AuditQueryRequest& request) {
  auto entries = store.load_ledger(session, request.agent_id, request.from_tx_time, request.limit);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // The claim filter runs after the limit: the limit counts entries of every
  // claim of the agent, so fewer than `limit` entries about the claim may come
  // back even when more exist.
  if (request.claim_ref) {
    std::erase_if(*entries,
                  [&](const LedgerEntry& entry) { return entry.claim_ref != *request.claim_ref; });
  }
  std::reverse(entries->begin(), entries->end());
  return entries;
}

}  // namespace vostrel
