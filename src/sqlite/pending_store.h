#pragma once

// The pending-adjudication store: PendingAdjudicationPort over the
// pending_adjudications table, on the claim store's connection slot. Every
// operation locks the slot mutex for its whole duration, fails at once with
// TxnAlreadyOpen while a claim-store transaction holds the connection, and
// runs outside any explicit transaction (each statement commits by itself).
// Errors are PortErrors wrapping a SqliteStoreError. Safe to call from any
// thread.

#include "core/ports/pending_adjudication.h"
#include "sqlite/connection_slot.h"

namespace vostrel {

class SqlitePendingStore final : public PendingAdjudicationPort {
 public:
  // Shares `slot` (SqlitePersistenceStore::slot()) with the claim store.
  explicit SqlitePendingStore(SharedConnectionSlot slot);

  // Writes the row as given (status unchecked); a second row with the same
  // handle fails with the primary-key constraint error.
  PortResult<void> insert_pending(const PendingAdjudicationRow& row) override;
  PortResult<std::optional<PendingAdjudicationRow>> get_pending(const Uuid& handle) override;
  // Pending rows of the agent, or of every agent; oldest queued_at first.
  PortResult<std::vector<PendingAdjudicationRow>> list_pending(
      const std::optional<AgentId>& agent) override;
  // Pending rows whose expires_at is at or before `now`; earliest first.
  PortResult<std::vector<PendingAdjudicationRow>> list_expired(Timestamp now) override;
  // Set the status whatever it was; an unknown handle changes nothing.
  PortResult<void> mark_resolved(const Uuid& handle) override;
  PortResult<void> mark_expired(const Uuid& handle) override;
  // Claims of every agent whose latest ledger entry (one of them, when several
  // share the greatest recorded_at) is QueuedForAdjudication and that are not
  // the challenger of a pending row of their agent, each with the incumbent of
  // its line when there is one. No particular order. A SQLite failure while
  // reading the claims fails the whole listing.
  PortResult<std::vector<OrphanedQueuedClaim>> list_queued_orphan_claims() override;

 private:
  SharedConnectionSlot slot_;  // fixed at construction; its contents guarded by slot_->mutex
};

}  // namespace vostrel
