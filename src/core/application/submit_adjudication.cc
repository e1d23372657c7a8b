/*
 * Applies an oracle's verdict to a pending adjudication request. execute looks the row up in a
 * read session only to learn its agent. settle then rereads the row inside that agent's write
 * transaction and checks, through the challenger's own ledger entries, that the request is still
 * queued. It then either writes a lazy expiry entry, or applies the verdict with apply_verdict and
 * marks the row resolved. All writes of one call commit or roll back together, and any result
 * other than a settled verdict is answered HandleNotFound.
 */
#include "core/application/submit_adjudication.h"

#include <string_view>
#include <utility>

#include "core/application/sessions.h"
#include "core/engine/supersession.h"

namespace vostrel {
namespace {

// A label as its record object; held in a Json object, so "kind" precedes "type".
Json provenance_object(const ProvenanceLabel& label) {
  Json object = Json::object();
  object["type"] = std::string(name_of(label.type));
  // Only external labels carry a kind.
  if (label.is_external()) object["kind"] = std::string(name_of(label.kind));
  return object;
}

LedgerEntry entry_for(const PendingAdjudicationRow& row, const ClaimRef& claim,
                      LedgerEventKind kind, Disposition disposition, Json rationale,
                      Timestamp recorded_at) {
  // Each entry gets a fresh random id; the agent comes from the row, not from the response.
  return LedgerEntry{
      .entry_id = Uuid::new_random(),
      .agent_id = row.agent_id,
      .claim_ref = claim,
      .event_kind = kind,
      .disposition = disposition,
      .rationale = std::move(rationale),
      .recorded_at = recorded_at,
  };
}

// The challenger's own entries decide whether its request is still open; a
// capped read of the agent's whole ledger would miss them once the agent's
// history outgrows the cap.
MemResult<std::optional<Disposition>> challenger_disposition(PersistencePort& store,
                                                            PortTxn& txn,
                                                            const PendingAdjudicationRow& row) {
  auto entries = store.load_ledger_for_claims(txn, row.agent_id, {row.challenger_claim_ref},
                                              std::nullopt);
  if (!entries) return persistence_error(std::move(entries.error()));
  return latest_disposition_from_ledger(*entries, row.challenger_claim_ref);
}

// The lazy expiry entry for a request whose time to live has run out.
PortResult<void> expire_lazily(PersistencePort& store, PortTxn& txn,
                               const PendingAdjudicationRow& row, Timestamp transaction_time) {
  Json rationale = Json::object();
  rationale["event"] = "adjudication_ttl_expired_lazy";
  // Dereferenced unchecked: settle calls this only after testing that expires_at is present.
  rationale["expired_at"] = row.expires_at->to_offset_string();
  rationale["handle_id"] = row.handle_id.to_string();
  rationale["incumbent_claim_ref"] = row.incumbent_claim_ref.to_string();
  // Reverts the challenger to Contested, recorded at the transaction time, which is at or after
  // the expiry.
  return store.append_ledger_entry(
      txn, entry_for(row, row.challenger_claim_ref, LedgerEventKind::AdjudicationExpired,
                     Disposition::Contested, std::move(rationale), transaction_time));
}

// Bounds `superseded` at `at` in favour of `overturning` and flags its dependents.
PortResult<void> bound(PersistencePort& store, PortTxn& txn, const PendingAdjudicationRow& row,
                       const ClaimRef& superseded, const ClaimRef& overturning,
                       const std::vector<ClaimEdge>& edges, Timestamp at) {
  // Bounding and recording share one instant, so the bound and its record carry the same time.
  const SupersessionInput input{
      .agent_id = row.agent_id,
      .superseded = superseded,
      .overturning = overturning,
      .bound_at = at,
      .recorded_at = at,
  };
  // A successful result's value is dropped; only an error is passed on.
  auto flagged = supersession::bound_and_supersede(store, txn, input, edges, "oracle_supersession");
  if (!flagged) return std::unexpected(std::move(flagged.error()));
  return {};
}

PortResult<void> apply_verdict(PersistencePort& store, PortTxn& txn,
                               const PendingAdjudicationRow& row,
                               const AdjudicationResponse& response,
                               const std::vector<ClaimEdge>& incumbent_edges,
                               const std::vector<ClaimEdge>& challenger_edges, Timestamp at) {
  const ClaimRef& challenger = row.challenger_claim_ref;
  const ClaimRef& incumbent = row.incumbent_claim_ref;
  // Affirm bounds the incumbent in the challenger's favour, using the incumbent's edges, and then
  // records the challenger as CommittedCheap. Deny bounds the challenger in the incumbent's
  // favour. Unknown bounds nothing and records both claims as Contested.
  switch (response.verdict) {
    case AdjudicationVerdict::Affirm: {
      if (auto bounded = bound(store, txn, row, incumbent, challenger, incumbent_edges, at);
          !bounded) {
        return bounded;
      }
      Json rationale = Json::object();
      rationale["event"] = "oracle_affirm";
      rationale["evidence_provenance"] = provenance_object(response.evidence_provenance);
      rationale["verdict"] = "Affirm";
      return store.append_ledger_entry(
          txn, entry_for(row, challenger, LedgerEventKind::AdjudicationResolved,
                         Disposition::CommittedCheap, std::move(rationale), at));
    }
    case AdjudicationVerdict::Deny:
      // Deny writes nothing beyond what the supersession step writes.
      return bound(store, txn, row, challenger, incumbent, challenger_edges, at);
    case AdjudicationVerdict::Unknown: {
      Json rationale = Json::object();
      rationale["event"] = "oracle_abstain";
      rationale["verdict"] = "Unknown";
      // Each entry gets its own copy of the same rationale. The first failed append stops the
      // loop, and in_write_transaction then rolls everything back.
      for (const ClaimRef* claim : {&challenger, &incumbent}) {
        auto appended = store.append_ledger_entry(
            txn, entry_for(row, *claim, LedgerEventKind::AdjudicationResolved,
                           Disposition::Contested, rationale, at));
        if (!appended) return appended;
      }
      return {};
    }
  }
  // Reached only for a verdict value outside the listed enumerators.
  return {};
}

// The disposition reported for the challenger, matching what apply_verdict leaves it in.
Disposition outcome_disposition(AdjudicationVerdict verdict) {
  switch (verdict) {
    case AdjudicationVerdict::Affirm:
      return Disposition::CommittedCheap;
    case AdjudicationVerdict::Deny:
      return Disposition::Superseded;
    case AdjudicationVerdict::Unknown:
      return Disposition::Contested;
  }
  return Disposition::Contested;
}

}  // namespace

std::optional<Disposition> latest_disposition_from_ledger(const std::vector<LedgerEntry>& entries,
                                                          const ClaimRef& claim) {
  const LedgerEntry* latest = nullptr;
  for (const LedgerEntry& e : entries) {
    if (e.claim_ref != claim) continue;
    if (!latest || e.recorded_at >= latest->recorded_at) latest = &e;
  }
  if (!latest) return std::nullopt;
  return latest->disposition;
}

SubmitAdjudicationUseCase::SubmitAdjudicationUseCase(std::shared_ptr<PersistencePort> store,
                                                     std::shared_ptr<PendingAdjudicationPort> pending)
    : store_(std::move(store)), pending_(std::move(pending)) {}

MemResult<AdjudicationOutcome> SubmitAdjudicationUseCase::execute(
    const AdjudicationResponse& response, Timestamp transaction_time) {
  // The row names the agent whose transaction the verdict is written in; it
  // is read again inside that transaction, which decides on what it reads.
  auto session = begin_read_session(*store_);
  if (!session) return std::unexpected(std::move(session.error()));
  // A failure of the pending store is reported as its own error kind, not as a Persistence error.
  auto found = pending_->get_pending(**session, response.handle_id);
  if (!found) return std::unexpected(MemError::pending_store(std::move(found.error())));
  // The read session is released before the write transaction begins, so no snapshot is held while
  // the write lock is taken.
  session->reset();
  if (!*found) return std::unexpected(MemError::handle_not_found(response.handle_id));

  auto outcome = in_write_transaction<std::optional<AdjudicationOutcome>>(
      *store_, (*found)->agent_id,
      [&](PortTxn& txn) { return settle(txn, response, transaction_time); });
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // Empty means settle found the request gone or closed. The transaction has already committed by
  // then, including any lazy expiry entry.
  if (!*outcome) return std::unexpected(MemError::handle_not_found(response.handle_id));
  return std::move(**outcome);
}

MemResult<std::optional<AdjudicationOutcome>> SubmitAdjudicationUseCase::settle(
    PortTxn& txn, const AdjudicationResponse& response, Timestamp transaction_time) {
  using Settled = std::optional<AdjudicationOutcome>;
  // Read again under the write lock, since another writer may have settled or removed the row
  // after the first lookup.
  auto found = pending_->get_pending(txn, response.handle_id);
  if (!found) return std::unexpected(MemError::pending_store(std::move(found.error())));
  if (!*found) return Settled{};
  // The row's status is not consulted: the challenger's ledger says whether
  // the request is still open.
  const PendingAdjudicationRow& row = **found;
  auto latest = challenger_disposition(*store_, txn, row);
  if (!latest) return std::unexpected(std::move(latest.error()));
  // A latest disposition other than QueuedForAdjudication, or no entry at all, means the request
  // is closed. Nothing is written in that case.
  if (*latest != Disposition::QueuedForAdjudication) return Settled{};

  // Expiry is inclusive: with expires_at 12:00 and transaction_time 12:00, this branch is taken. A
  // row without expires_at never expires here.
  if (row.expires_at && transaction_time >= *row.expires_at) {
    if (auto expired = expire_lazily(*store_, txn, row, transaction_time); !expired)
      return persistence_error(std::move(expired.error()));
    // The expiry entry is what matters; a row left "pending" is harmless,
    // since its challenger is no longer queued.
    (void)pending_->mark_expired(txn, response.handle_id);
    return Settled{};  // committed, then answered HandleNotFound
  }

  // Both edge lists are loaded before any write, even though each verdict uses at most one of
  // them.
  auto incumbent_edges = store_->load_edges_for(txn, row.agent_id, row.incumbent_claim_ref);
  if (!incumbent_edges) return persistence_error(std::move(incumbent_edges.error()));
  auto challenger_edges = store_->load_edges_for(txn, row.agent_id, row.challenger_claim_ref);
  if (!challenger_edges) return persistence_error(std::move(challenger_edges.error()));
  if (auto applied = apply_verdict(*store_, txn, row, response, *incumbent_edges,
                                   *challenger_edges, transaction_time);
      !applied) {
    // apply_verdict fails only through persistence port calls, so its errors are wrapped as
    // Persistence errors.
    return persistence_error(std::move(applied.error()));
  }
  // The verdict and the row's new status commit together.
  if (auto resolved = pending_->mark_resolved(txn, response.handle_id); !resolved)
    return std::unexpected(MemError::pending_store(std::move(resolved.error())));
  // The outcome always names the challenger, whichever claim the verdict bounded.
  return Settled{AdjudicationOutcome{
      .handle_id = response.handle_id,
      .disposition = outcome_disposition(response.verdict),
      .claim_ref = row.challenger_claim_ref,
  }};
}

}  // namespace vostrel
