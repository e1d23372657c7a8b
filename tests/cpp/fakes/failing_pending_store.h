/*
 * Each of the seven operations first calls `schedule.enter` with its own name, so every call is
 * logged and counted even when it fails. A call the schedule marks returns that error at once, and
 * `inner_` never sees it. Any other call passes its arguments unchanged and returns whatever the
 * inner store answers.
 */
#pragma once

// An PendingAdjudicationPort decorator: forwards every call to another pending
// store and fails the calls its schedule names, without forwarding them.

#include <memory>
#include <utility>

#include "core/ports/pending_adjudication.h"
#include "fakes/failure_schedule.h"

namespace vostrel::fakes {

class FailingPendingStore final : public PendingAdjudicationPort {
 public:
  // Shares ownership of the wrapped store, so a test can keep its own pointer to it and read the
  // same rows. `inner` must not be null for any call that is let through.
  explicit FailingPendingStore(std::shared_ptr<PendingAdjudicationPort> inner)
      : inner_(std::move(inner)) {}

  // Public so a test can arm failures by the method names used below; e.g.
  // `fail_nth("mark_resolved", 2)` fails the second mark_resolved call made after arming.
  FailureSchedule schedule;

  PortResult<void> insert_pending(PortTxn& txn, const PendingAdjudicationRow& row) override {
    if (auto e = schedule.enter("insert_pending")) return std::unexpected(*e);
    return inner_->insert_pending(txn, row);
  }
  PortResult<std::optional<PendingAdjudicationRow>> get_pending(
      PortSession& session, const Uuid& handle) override {
    if (auto e = schedule.enter("get_pending")) return std::unexpected(*e);
    return inner_->get_pending(session, handle);
  }
  PortResult<std::vector<PendingAdjudicationRow>> list_pending(
      PortSession& session, const std::optional<AgentId>& agent) override {
    if (auto e = schedule.enter("list_pending")) return std::unexpected(*e);
    return inner_->list_pending(session, agent);
  }
  PortResult<std::vector<PendingAdjudicationRow>> list_expired(PortSession& session,
                                                                      Timestamp now) override {
    if (auto e = schedule.enter("list_expired")) return std::unexpected(*e);
    return inner_->list_expired(session, now);
  }
  PortResult<void> mark_resolved(PortTxn& txn, const Uuid& handle) override {
    if (auto e = schedule.enter("mark_resolved")) return std::unexpected(*e);
    return inner_->mark_resolved(txn, handle);
  }
  PortResult<void> mark_expired(PortTxn& txn, const Uuid& handle) override {
    if (auto e = schedule.enter("mark_expired")) return std::unexpected(*e);
    return inner_->mark_expired(txn, handle);
  }
  PortResult<std::vector<OrphanedQueuedClaim>> list_queued_orphan_claims(
      PortSession& session) override {
    if (auto e = schedule.enter("list_queued_orphan_claims")) return std::unexpected(*e);
    return inner_->list_queued_orphan_claims(session);
  }

 private:
  std::shared_ptr<PendingAdjudicationPort> inner_;
};

}  // namespace vostrel::fakes
