#include "core/application/sweep_adjudications.h"

#include <utility>

#include "core/application/sessions.h"
#include "core/application/submit_adjudication.h"
#include "core/concurrency/awaiting_oracle.h"

namespace vostrel {
namespace {

// True when the claim's own latest entry still reads QueuedForAdjudication.
// The listings that produced the item were made before the write lock was
// taken, so this is checked again in the item's transaction; only the
// claim's own entries are read, so the answer does not depend on how long
// the agent's history is.
MemResult<bool> still_queued(PersistencePort& store, PortTxn& txn, const AgentId& agent,
                             const ClaimRef& claim) {
  auto entries = store.load_ledger_for_claims(txn, agent, {claim}, std::nullopt);
  if (!entries) return persistence_error(std::move(entries.error()));
  return latest_disposition_from_ledger(*entries, claim) == Disposition::QueuedForAdjudication;
}

// True when a pending row of the agent names the claim as its challenger.
MemResult<bool> has_pending_row(PendingAdjudicationPort& pending, PortTxn& txn, const AgentId& agent,
                                const ClaimRef& claim) {
  auto rows = pending.list_pending(txn, agent);
  if (!rows) return std::unexpected(MemError::pending_store(std::move(rows.error())));
  for (const PendingAdjudicationRow& row : *rows) {
    if (row.challenger_claim_ref == claim) return true;
  }
  return false;
}

// Appends the claim's one AdjudicationExpired/Contested entry.
MemResult<void> revert_to_contested(PersistencePort& store, PortTxn& txn, const AgentId& agent,
                                    const ClaimRef& claim, Json rationale, Timestamp at) {
  const LedgerEntry entry{
      .entry_id = Uuid::new_random(),
      .agent_id = agent,
      .claim_ref = claim,
      .event_kind = LedgerEventKind::AdjudicationExpired,
      .disposition = Disposition::Contested,
      .rationale = std::move(rationale),
      .recorded_at = at,
  };
  if (auto appended = store.append_ledger_entry(txn, entry); !appended)
    return persistence_error(std::move(appended.error()));
  return {};
}

}  // namespace

SweepAdjudicationsUseCase::SweepAdjudicationsUseCase(std::shared_ptr<PersistencePort> store,
                                                     std::shared_ptr<PendingAdjudicationPort> pending)
    : store_(std::move(store)), pending_(std::move(pending)) {}

MemResult<bool> SweepAdjudicationsUseCase::revert_expired_row(const PendingAdjudicationRow& row,
                                                              Timestamp sweep_time) {
  return in_write_transaction<bool>(*store_, row.agent_id, [&](PortTxn& txn) -> MemResult<bool> {
    auto queued = still_queued(*store_, txn, row.agent_id, row.challenger_claim_ref);
    if (!queued) return std::unexpected(std::move(queued.error()));
    // A challenger already resolved leaves its row untouched: later sweeps list it again.
    if (!*queued) return false;

    Json rationale = Json::object();
    rationale["event"] = "adjudication_ttl_expired";
    rationale["expired_at"] = sweep_time.to_offset_string();
    rationale["handle_id"] = row.handle_id.to_string();
    rationale["incumbent_claim_ref"] = row.incumbent_claim_ref.to_string();
    if (auto reverted = revert_to_contested(*store_, txn, row.agent_id, row.challenger_claim_ref,
                                            std::move(rationale), sweep_time);
        !reverted) {
      return std::unexpected(std::move(reverted.error()));
    }
    // The entry and the row's new status commit together.
    if (auto marked = pending_->mark_expired(txn, row.handle_id); !marked)
      return std::unexpected(MemError::pending_store(std::move(marked.error())));
    return true;
  });
}

MemResult<bool> SweepAdjudicationsUseCase::revert_orphan(const OrphanedQueuedClaim& orphan,
                                                         Timestamp sweep_time) {
  const ClaimRef& claim = orphan.challenger_claim_ref;
  return in_write_transaction<bool>(*store_, orphan.agent_id, [&](PortTxn& txn) -> MemResult<bool> {
    // An ingest of this process is still asking the oracle about the claim:
    // its pending row is on the way, so the claim is no orphan. Checked under
    // the write lock, which that ingest needs to store the row.
    if (AwaitingOracleMark::is_marked(claim)) return false;
    auto queued = still_queued(*store_, txn, orphan.agent_id, claim);
    if (!queued) return std::unexpected(std::move(queued.error()));
    if (!*queued) return false;
    // A pending row stored since the listing makes it no orphan either.
    auto pending_row = has_pending_row(*pending_, txn, orphan.agent_id, claim);
    if (!pending_row) return std::unexpected(std::move(pending_row.error()));
    if (*pending_row) return false;

    Json rationale = Json::object();
    rationale["event"] = "orphaned_queued_claim_recovery";
    rationale["incumbent_claim_ref"] =
        orphan.incumbent_claim_ref ? orphan.incumbent_claim_ref->to_string() : "unknown";
    rationale["predicate"] = orphan.predicate;
    rationale["reason"] = "QueuedForAdjudication claim had no matching pending_adjudications row";
    rationale["recovered_at"] = sweep_time.to_offset_string();
    rationale["subject"] = orphan.subject;
    if (auto reverted = revert_to_contested(*store_, txn, orphan.agent_id, claim,
                                            std::move(rationale), sweep_time);
        !reverted) {
      return std::unexpected(std::move(reverted.error()));
    }
    return true;
  });
}

}  // namespace vostrel
