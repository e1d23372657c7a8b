#include "core/engine/audit_ledger.h"

#include <algorithm>
#include <utility>

namespace vostrel {

namespace {

// Passes on the entries about the request's claim, or all when it names none.
class ClaimFilter final : public LedgerEntryVisitor {
 public:
  ClaimFilter(const std::optional<ClaimRef>& claim, LedgerEntryVisitor& next)
      : claim_(claim), next_(next) {}

  void visit(LedgerEntry&& entry) override {
    if (!claim_ || entry.claim_ref == *claim_) next_.visit(std::move(entry));
  }

 private:
  const std::optional<ClaimRef>& claim_;
  LedgerEntryVisitor& next_;
};

class Collect final : public LedgerEntryVisitor {
 public:
  explicit Collect(std::vector<LedgerEntry>& out) : out_(out) {}
  void visit(LedgerEntry&& entry) override { out_.push_back(std::move(entry)); }

 private:
  std::vector<LedgerEntry>& out_;
};

}  // namespace

PortResult<void> visit_ledger_query(PersistencePort& store, PortSession& session,
                                    const AuditQueryRequest& request, LedgerEntryVisitor& visit) {
  // The claim filter runs after the limit: the limit counts entries of every
  // claim of the agent, so fewer than `limit` entries about the claim may come
  // back even when more exist.
  ClaimFilter filter(request.claim_ref, visit);
  return store.visit_ledger(session, request.agent_id, request.from_tx_time, request.limit,
                            filter);
}

PortResult<std::vector<LedgerEntry>> query_ledger(PersistencePort& store, PortSession& session,
                                                  const AuditQueryRequest& request) {
  if (request.newest)
    return store.load_newest_ledger(session, request.agent_id, request.from_tx_time,
                                    request.claim_ref, request.limit);
  std::vector<LedgerEntry> entries;
  Collect collect(entries);
  auto visited = visit_ledger_query(store, session, request, collect);
  if (!visited) return std::unexpected(std::move(visited.error()));
  std::reverse(entries.begin(), entries.end());
  return entries;
}

}  // namespace vostrel
