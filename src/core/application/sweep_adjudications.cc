#include "core/application/sweep_adjudications.h"

#include <utility>

#include "core/application/submit_adjudication.h"

namespace vostrel {
namespace {

std::unexpected<MemError> persistence_error(PortError error) {
  return std::unexpected(MemError::persistence(std::move(error)));
}

// True when the claim's own latest entry still reads QueuedForAdjudication.
// The listings that produced the item were made without locks, so this is
// checked again under them; only the claim's own entries are read, so the
// answer does not depend on how long the agent's history is.
MemResult<bool> still_queued(PersistencePort& store, const AgentId& agent, const ClaimRef& claim) {
  auto entries = store.load_ledger_for_claims(agent, {claim}, std::nullopt);
  if (!entries) return persistence_error(std::move(entries.error()));
  return latest_disposition_from_ledger(*entries, claim) == Disposition::QueuedForAdjudication;
}

// Appends the claim's one AdjudicationExpired/Contested entry and commits.
MemResult<void> revert_to_contested(PersistencePort& store, const AgentId& agent,
                                    const ClaimRef& claim, Json rationale, Timestamp at) {
  auto txn = store.begin_atomic(agent);
  if (!txn) return persistence_error(std::move(txn.error()));
  const LedgerEntry entry{
      .entry_id = Uuid::new_random(),
      .agent_id = agent,
      .claim_ref = claim,
      .event_kind = LedgerEventKind::AdjudicationExpired,
      .disposition = Disposition::Contested,
      .rationale = std::move(rationale),
      .recorded_at = at,
  };
  if (auto appended = store.append_ledger_entry(**txn, entry); !appended) {
    (void)store.rollback(std::move(*txn));  // the append's error is the one to report
    return persistence_error(std::move(appended.error()));
  }
  if (auto committed = store.commit(std::move(*txn)); !committed) {
    return persistence_error(std::move(committed.error()));
  }
  return {};
}

}  // namespace

SweepAdjudicationsUseCase::SweepAdjudicationsUseCase(std::shared_ptr<PersistencePort> store,
                                                     std::shared_ptr<ErasedPendingStore> pending)
    : store_(std::move(store)), pending_(std::move(pending)) {}

MemResult<bool> SweepAdjudicationsUseCase::revert_expired_row(const PendingAdjudicationRow& row,
                                                              Timestamp sweep_time) {
  auto queued = still_queued(*store_, row.agent_id, row.challenger_claim_ref);
  if (!queued) return std::unexpected(std::move(queued.error()));
  // A challenger already resolved leaves its row untouched: later sweeps list it again.
  if (!*queued) return false;

  Json rationale = Json::object();
  rationale["event"] = "adjudication_ttl_expired";
  rationale["expired_at"] = sweep_time.to_offset_string();
  rationale["handle_id"] = row.handle_id.to_string();
  rationale["incumbent_claim_ref"] = row.incumbent_claim_ref.to_string();
  if (auto reverted = revert_to_contested(*store_, row.agent_id, row.challenger_claim_ref,
                                          std::move(rationale), sweep_time);
      !reverted) {
    return std::unexpected(std::move(reverted.error()));
  }
  if (auto marked = pending_->mark_expired_erased(row.handle_id); !marked) {
    return std::unexpected(MemError::pending_store(std::move(marked.error())));
  }
  return true;
}

MemResult<bool> SweepAdjudicationsUseCase::revert_orphan(const OrphanedQueuedClaim& orphan,
                                                         Timestamp sweep_time) {
  auto queued = still_queued(*store_, orphan.agent_id, orphan.challenger_claim_ref);
  if (!queued) return std::unexpected(std::move(queued.error()));
  if (!*queued) return false;

  Json rationale = Json::object();
  rationale["event"] = "orphaned_queued_claim_recovery";
  rationale["incumbent_claim_ref"] =
      orphan.incumbent_claim_ref ? orphan.incumbent_claim_ref->to_string() : "unknown";
  rationale["predicate"] = orphan.predicate;
  rationale["reason"] = "QueuedForAdjudication claim had no matching pending_adjudications row";
  rationale["recovered_at"] = sweep_time.to_offset_string();
  rationale["subject"] = orphan.subject;
  if (auto reverted = revert_to_contested(*store_, orphan.agent_id, orphan.challenger_claim_ref,
                                          std::move(rationale), sweep_time);
      !reverted) {
    return std::unexpected(std::move(reverted.error()));
  }
  return true;
}

}  // namespace vostrel
