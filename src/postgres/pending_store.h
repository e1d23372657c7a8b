#pragma once

// The pending-adjudication store: PendingAdjudicationPort over the
// pending_adjudications table, on the claim store's pool. Every operation
// runs in the session it is given: the writes in a write transaction begun on
// the claim store (so a row changes together with the ledger entries it goes
// with), the reads in any session of the pool. Errors are PortErrors
// wrapping a PgStoreError. Safe to call from any thread.

#include <memory>

#include "core/ports/pending_adjudication.h"
#include "postgres/connection_pool.h"

namespace vostrel {

class PgPendingStore final : public PendingAdjudicationPort {
 public:
  explicit PgPendingStore(std::shared_ptr<PgConnectionPool> pool);

  PortResult<void> insert_pending(PortTxn& txn, const PendingAdjudicationRow& row) override;
  PortResult<std::optional<PendingAdjudicationRow>> get_pending(PortSession& session,
                                                                const Uuid& handle) override;
  // Oldest queued_at first, insertion order among equal times.
  PortResult<std::vector<PendingAdjudicationRow>> list_pending(
      PortSession& session, const std::optional<AgentId>& agent) override;
  // Earliest expires_at first, insertion order among equal times.
  PortResult<std::vector<PendingAdjudicationRow>> list_expired(PortSession& session,
                                                               Timestamp now) override;
  PortResult<void> mark_resolved(PortTxn& txn, const Uuid& handle) override;
  PortResult<void> mark_expired(PortTxn& txn, const Uuid& handle) override;
  // In the order their queued entries were written.
  PortResult<std::vector<OrphanedQueuedClaim>> list_queued_orphan_claims(
      PortSession& session) override;

 private:
  std::shared_ptr<PgConnectionPool> pool_;  // fixed at construction
};

}  // namespace vostrel
