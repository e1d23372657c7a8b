/*
 * Declares the pending-adjudication store as an abstract interface, plus an adapter that holds a
 * shared PendingAdjudicationPort and passes each `_erased` call to the same-named method on it.
 * Arguments go straight through, and the port's PortResult comes back as it is. The adapter keeps
 * no state besides the shared port.
 */
#pragma once

// The pending-adjudication store as the engine handle and the use cases hold
// it: the seven operations of PendingAdjudicationPort, in the same slot order
// and with the same sessions, with failures as owned error objects.

#include <memory>

#include "core/ports/pending_adjudication.h"

namespace vostrel {

class ErasedPendingStore {
 public:
  virtual ~ErasedPendingStore() = default;
  // Takes a PortTxn, so the row commits or rolls back together with that transaction's ledger
  // appends.
  virtual PortResult<void> insert_pending_erased(PortTxn& txn,
                                                 const PendingAdjudicationRow& row) = 0;
  virtual PortResult<std::optional<PendingAdjudicationRow>> get_pending_erased(
      PortSession& session, const Uuid& handle) = 0;
  virtual PortResult<std::vector<PendingAdjudicationRow>> list_pending_erased(
      PortSession& session, const std::optional<AgentId>& agent) = 0;
  // Which rows count as expired at `now` is decided entirely by the wrapped port.
  virtual PortResult<std::vector<PendingAdjudicationRow>> list_expired_erased(
      PortSession& session, Timestamp now) = 0;
  // Both status changes take the write transaction, like the insert, so a status change lands
  // atomically with the ledger entries written beside it.
  virtual PortResult<void> mark_resolved_erased(PortTxn& txn, const Uuid& handle) = 0;
  virtual PortResult<void> mark_expired_erased(PortTxn& txn, const Uuid& handle) = 0;
  virtual PortResult<std::vector<OrphanedQueuedClaim>> list_queued_orphan_claims_erased(
      PortSession& session) = 0;
};

// Forwards every call to a PendingAdjudicationPort, errors unchanged.
class ErasedPendingStoreAdapter final : public ErasedPendingStore {
 public:
  // Shares ownership of the port with any other holder. `inner` must be non-null, since every call
  // dereferences it without a check.
  explicit ErasedPendingStoreAdapter(std::shared_ptr<PendingAdjudicationPort> inner)
      : inner_(std::move(inner)) {}

  PortResult<void> insert_pending_erased(PortTxn& txn,
                                         const PendingAdjudicationRow& row) override {
    return inner_->insert_pending(txn, row);
  }
  PortResult<std::optional<PendingAdjudicationRow>> get_pending_erased(
      PortSession& session, const Uuid& handle) override {
    return inner_->get_pending(session, handle);
  }
  PortResult<std::vector<PendingAdjudicationRow>> list_pending_erased(
      PortSession& session, const std::optional<AgentId>& agent) override {
    return inner_->list_pending(session, agent);
  }
  PortResult<std::vector<PendingAdjudicationRow>> list_expired_erased(PortSession& session,
                                                                      Timestamp now) override {
    return inner_->list_expired(session, now);
  }
  PortResult<void> mark_resolved_erased(PortTxn& txn, const Uuid& handle) override {
    return inner_->mark_resolved(txn, handle);
  }
  PortResult<void> mark_expired_erased(PortTxn& txn, const Uuid& handle) override {
    return inner_->mark_expired(txn, handle);
  }
  PortResult<std::vector<OrphanedQueuedClaim>> list_queued_orphan_claims_erased(
      PortSession& session) override {
    return inner_->list_queued_orphan_claims(session);
  }

 private:
  // The only state the adapter has; each forwarded call reads it, and none replaces it.
  std::shared_ptr<PendingAdjudicationPort> inner_;
};

}  // namespace vostrel
