#pragma once

// An ErasedPendingStore decorator: forwards every call to another pending
// store and fails the calls its schedule names, without forwarding them.

#include <memory>
#include <utility>

#include "core/ports/erased_pending_store.h"
#include "fakes/failure_schedule.h"

namespace vostrel::fakes {

class FailingPendingStore final : public ErasedPendingStore {
 public:
  explicit FailingPendingStore(std::shared_ptr<ErasedPendingStore> inner)
      : inner_(std::move(inner)) {}

  FailureSchedule schedule;

  PortResult<void> insert_pending_erased(PortTxn& txn, const PendingAdjudicationRow& row) override {
    if (auto e = schedule.enter("insert_pending")) return std::unexpected(*e);
    return inner_->insert_pending_erased(txn, row);
  }
  PortResult<std::optional<PendingAdjudicationRow>> get_pending_erased(
      PortSession& session, const Uuid& handle) override {
    if (auto e = schedule.enter("get_pending")) return std::unexpected(*e);
    return inner_->get_pending_erased(session, handle);
  }
  PortResult<std::vector<PendingAdjudicationRow>> list_pending_erased(
      PortSession& session, const std::optional<AgentId>& agent) override {
    if (auto e = schedule.enter("list_pending")) return std::unexpected(*e);
    return inner_->list_pending_erased(session, agent);
  }
  PortResult<std::vector<PendingAdjudicationRow>> list_expired_erased(PortSession& session,
                                                                      Timestamp now) override {
    if (auto e = schedule.enter("list_expired")) return std::unexpected(*e);
    return inner_->list_expired_erased(session, now);
  }
  PortResult<void> mark_resolved_erased(PortTxn& txn, const Uuid& handle) override {
    if (auto e = schedule.enter("mark_resolved")) return std::unexpected(*e);
    return inner_->mark_resolved_erased(txn, handle);
  }
  PortResult<void> mark_expired_erased(PortTxn& txn, const Uuid& handle) override {
    if (auto e = schedule.enter("mark_expired")) return std::unexpected(*e);
    return inner_->mark_expired_erased(txn, handle);
  }
  PortResult<std::vector<OrphanedQueuedClaim>> list_queued_orphan_claims_erased(
      PortSession& session) override {
    if (auto e = schedule.enter("list_queued_orphan_claims")) return std::unexpected(*e);
    return inner_->list_queued_orphan_claims_erased(session);
  }

 private:
  std::shared_ptr<ErasedPendingStore> inner_;
};

}  // namespace vostrel::fakes
