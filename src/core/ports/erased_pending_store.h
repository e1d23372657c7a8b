#pragma once

// The pending-adjudication store as the engine handle and the use cases hold
// it: the seven operations of PendingAdjudicationPort, in the same slot order,
// with failures as owned error objects.

#include <memory>

#include "core/ports/pending_adjudication.h"

namespace vostrel {

class ErasedPendingStore {
 public:
  virtual ~ErasedPendingStore() = default;
  virtual PortResult<void> insert_pending_erased(const PendingAdjudicationRow& row) = 0;
  virtual PortResult<std::optional<PendingAdjudicationRow>> get_pending_erased(
      const Uuid& handle) = 0;
  virtual PortResult<std::vector<PendingAdjudicationRow>> list_pending_erased(
      const std::optional<AgentId>& agent) = 0;
  virtual PortResult<std::vector<PendingAdjudicationRow>> list_expired_erased(Timestamp now) = 0;
  virtual PortResult<void> mark_resolved_erased(const Uuid& handle) = 0;
  virtual PortResult<void> mark_expired_erased(const Uuid& handle) = 0;
  virtual PortResult<std::vector<OrphanedQueuedClaim>> list_queued_orphan_claims_erased() = 0;
};

// Forwards every call to a PendingAdjudicationPort, errors unchanged.
class ErasedPendingStoreAdapter final : public ErasedPendingStore {
 public:
  explicit ErasedPendingStoreAdapter(std::shared_ptr<PendingAdjudicationPort> inner)
      : inner_(std::move(inner)) {}

  PortResult<void> insert_pending_erased(const PendingAdjudicationRow& row) override {
    return inner_->insert_pending(row);
  }
  PortResult<std::optional<PendingAdjudicationRow>> get_pending_erased(
      const Uuid& handle) override {
    return inner_->get_pending(handle);
  }
  PortResult<std::vector<PendingAdjudicationRow>> list_pending_erased(
      const std::optional<AgentId>& agent) override {
    return inner_->list_pending(agent);
  }
  PortResult<std::vector<PendingAdjudicationRow>> list_expired_erased(Timestamp now) override {
    return inner_->list_expired(now);
  }
  PortResult<void> mark_resolved_erased(const Uuid& handle) override {
    return inner_->mark_resolved(handle);
  }
  PortResult<void> mark_expired_erased(const Uuid& handle) override {
    return inner_->mark_expired(handle);
  }
  PortResult<std::vector<OrphanedQueuedClaim>> list_queued_orphan_claims_erased() override {
    return inner_->list_queued_orphan_claims();
  }

 private:
  std::shared_ptr<PendingAdjudicationPort> inner_;
};

}  // namespace vostrel
