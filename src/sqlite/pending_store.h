#pragma once

// The pending-adjudication store: PendingAdjudicationPort over the
// pending_adjudications table, on the claim store's ConnectionSet. Every
// operation runs its statements in the session it is given: the writes in a
// write transaction begun on the claim store (so a row changes together with
// the ledger entries it goes with), the reads in any session of the set.
// Errors are PortErrors wrapping a SqliteStoreError. Safe to call from any
// thread.

#include <memory>

#include "core/ports/pending_adjudication.h"
#include "sqlite/connection_set.h"

namespace vostrel {

class SqlitePendingStore final : public PendingAdjudicationPort {
 public:
  // Shares `connections` (SqlitePersistenceStore::connections()) with the
  // claim store.
  explicit SqlitePendingStore(std::shared_ptr<ConnectionSet> connections);

  // Writes the row as given (status unchecked); a second row with the same
  // handle fails with the primary-key constraint error.
  PortResult<void> insert_pending(PortTxn& txn, const PendingAdjudicationRow& row) override;
  PortResult<std::optional<PendingAdjudicationRow>> get_pending(PortSession& session,
                                                                const Uuid& handle) override;
  // Pending rows of the agent, or of every agent; oldest queued_at first.
  PortResult<std::vector<PendingAdjudicationRow>> list_pending(
      PortSession& session, const std::optional<AgentId>& agent) override;
  // Pending rows whose expires_at is at or before `now`; earliest first.
  PortResult<std::vector<PendingAdjudicationRow>> list_expired(PortSession& session,
                                                               Timestamp now) override;
  // Set the status whatever it was; an unknown handle changes nothing.
  PortResult<void> mark_resolved(PortTxn& txn, const Uuid& handle) override;
  PortResult<void> mark_expired(PortTxn& txn, const Uuid& handle) override;
  // Claims of every agent whose latest ledger entry (one of them, when several
  // share the greatest recorded_at) is QueuedForAdjudication and that are not
  // the challenger of a pending row of their agent, each with the incumbent of
  // its line when there is one. No particular order. A SQLite failure while
  // reading the claims fails the whole listing.
  PortResult<std::vector<OrphanedQueuedClaim>> list_queued_orphan_claims(
      PortSession& session) override;

 private:
  std::shared_ptr<ConnectionSet> connections_;  // fixed at construction
};

}  // namespace vostrel
