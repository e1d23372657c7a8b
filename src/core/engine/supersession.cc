/*
 * Records a supersession through the caller's transaction in a fixed order. First comes a Bound
 * validity assertion on the superseded claim, then a Superseded ledger entry, then one
 * PendingReview entry for each distinct direct dependent found in `edges`. Every record carries
 * the input's agent and recorded_at and a fresh random id. Each rationale names the overturning
 * claim, so the chain can be followed from either end. The first failed append stops the sequence
 * and returns its error.
 */
#include "core/engine/supersession.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "support/json.h"
#include "types/ledger.h"
#include "types/validity.h"

namespace vostrel::supersession {
namespace {

ValidityAssertion bound_assertion(const SupersessionInput& input) {
  ValidityAssertion assertion;
  assertion.assertion_id = Uuid::new_random();
  assertion.agent_id = input.agent_id;
  assertion.target_claim_id = input.superseded;
  // The bound closes the claim from bound_at on, once a fold's instant reaches it.
  assertion.kind = AssertionKind::bound(input.bound_at);
  // The assertion is always first-hand external with full confidence, whatever the overturning
  // claim's own provenance.
  assertion.provenance = ProvenanceLabel::external(ExternalKind::ExternalFirstHand);
  assertion.value_confidence = 1.0f;
  assertion.valid_time_confidence = 1.0f;
  assertion.asserted_at = input.recorded_at;
  return assertion;
}

LedgerEntry superseded_entry(const SupersessionInput& input, std::string_view event) {
  Json rationale = Json::object();
  // Timestamps inside rationales use the offset form, like the database columns.
  rationale["bound_at"] = input.bound_at.to_offset_string();
  rationale["event"] = std::string(event);
  rationale["overturning_claim"] = input.overturning.to_string();

  LedgerEntry entry;
  entry.entry_id = Uuid::new_random();
  entry.agent_id = input.agent_id;
  entry.claim_ref = input.superseded;
  entry.event_kind = LedgerEventKind::ValidityAsserted;
  // The entry's kind is ValidityAsserted, but its disposition is Superseded; the disposition is
  // what later readers take as the claim's latest.
  entry.disposition = Disposition::Superseded;
  entry.rationale = std::move(rationale);
  entry.recorded_at = input.recorded_at;
  return entry;
}

LedgerEntry cascade_entry(const SupersessionInput& input, const ClaimRef& dependent) {
  Json rationale = Json::object();
  rationale["event"] = "depends_on_cascade";
  rationale["overturning_claim"] = input.overturning.to_string();
  // Unlike the superseded entry, a cascade rationale also names the parent, because the entry is
  // recorded against the dependent.
  rationale["superseded_parent"] = input.superseded.to_string();

  LedgerEntry entry;
  entry.entry_id = Uuid::new_random();
  entry.agent_id = input.agent_id;
  entry.claim_ref = dependent;
  entry.event_kind = LedgerEventKind::DependentFlaggedPendingReview;
  entry.disposition = Disposition::PendingReview;
  entry.rationale = std::move(rationale);
  entry.recorded_at = input.recorded_at;
  return entry;
}

}  // namespace

PortResult<std::uint32_t> bound_and_supersede(PersistencePort& store, PortTxn& txn,
                                              const SupersessionInput& input,
                                              const std::vector<ClaimEdge>& edges,
                                              std::string_view event) {
  if (auto appended = store.append_validity_assertion(txn, bound_assertion(input)); !appended) {
    return std::unexpected(std::move(appended.error()));
  }
  if (auto appended = store.append_ledger_entry(txn, superseded_entry(input, event)); !appended) {
    return std::unexpected(std::move(appended.error()));
  }

  // The cascade reaches direct dependents only: their own dependents are not
  // visited and their validity is left alone; review will decide about them.
  std::unordered_set<ClaimRef> flagged;
  std::uint32_t count = 0;
  for (const ClaimEdge& edge : edges) {
    // Only DependsOn edges pointing at the superseded claim count; `from` is the dependent. Other
    // edges in the list are skipped.
    if (edge.edge_kind != EdgeKind::DependsOn || edge.to_claim_id != input.superseded) continue;
    // Duplicate edges flag once: for example, edges A→S, A→S and B→S append two entries and return
    // 2.
    if (!flagged.insert(edge.from_claim_id).second) continue;
    // On failure the entries already appended stay in the caller's
    // transaction, which the caller rolls back.
    if (auto appended = store.append_ledger_entry(txn, cascade_entry(input, edge.from_claim_id));
        !appended) {
      return std::unexpected(std::move(appended.error()));
    }
    // The count includes only appends that succeeded, and the function returns it only when all of
    // them did.
    ++count;
  }
  return count;
}

PortResult<std::uint32_t> execute(PersistencePort& store, PortTxn& txn,
                                  const SupersessionInput& input,
                                  const std::vector<ClaimEdge>& edges) {
  return bound_and_supersede(store, txn, input, edges, "supersession");
}

}  // namespace vostrel::supersession
