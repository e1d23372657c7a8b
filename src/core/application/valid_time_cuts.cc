/*
 * Checks which claims a correction or retraction may cut, then writes the cuts. check_cut_targets
 * indexes the line by claim_ref and refuses the first named claim that repeats, is absent or is
 * stronger than the requester. write_cuts reads the targets' ledgers once and then appends each
 * cut together with its entry.
 */
#include "core/application/valid_time_cuts.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/engine/truth_engine.h"
#include "types/provenance.h"

namespace vostrel {

MemResult<std::vector<const Claim*>> check_cut_targets(const std::vector<Claim>& line,
                                                        const std::vector<ClaimRef>& named,
                                                        const CutRequester& requester) {
  std::unordered_map<ClaimRef, const Claim*> by_ref;
  // emplace keeps the first claim when a ref occurs twice in the line.
  for (const Claim& claim : line) by_ref.emplace(claim.claim_ref, &claim);
  const std::string prefix = std::string(requester.key) + " names claim ";
  std::unordered_set<ClaimRef> seen;
  std::vector<const Claim*> targets;
  for (const ClaimRef& ref : named) {
    // For each ref, the duplicate check runs first, then existence, then provenance, so a repeated
    // unknown ref is reported as named twice.
    if (!seen.insert(ref).second)
      return std::unexpected(MemError::bad_request(prefix + ref.to_string() + " twice"));
    const auto found = by_ref.find(ref);
    if (found == by_ref.end()) {
      return std::unexpected(MemError::bad_request(
          prefix + ref.to_string() +
          ", which is not a claim of this agent, subject and predicate"));
    }
    const ProvenanceLabel& held = found->second->provenance;
    if (is_stronger(held, requester.provenance)) {
      return std::unexpected(MemError::bad_request(
          prefix + ref.to_string() + " of provenance " +
          std::string(provenance_label_to_str(held)) + ", stronger than " +
          std::string(requester.words) + " " +
          std::string(provenance_label_to_str(requester.provenance))));
    }
    targets.push_back(found->second);
  }
  return targets;
}

MemResult<void> write_cuts(PersistencePort& store, PortTxn& txn, const CutOrder& order,
                           const std::vector<const Claim*>& targets) {
  // With no targets it returns before reading the ledger, so nothing is written.
  if (targets.empty()) return {};
  std::vector<ClaimRef> refs;
  refs.reserve(targets.size());
  for (const Claim* target : targets) refs.push_back(target->claim_ref);
  auto entries = store.load_ledger_for_claims(txn, order.agent_id, refs, std::nullopt);
  if (!entries) return std::unexpected(MemError::persistence(std::move(entries.error())));
  // Latest dispositions are computed once, before any write, so entries appended in the loop below
  // do not feed later targets' cuts.
  const LatestDispositionMap latest = build_latest_disposition_map(*entries);

  for (const Claim* target : targets) {
    const auto held = latest.find(target->claim_ref);
    const CutWithEntry made = make_cut(
        order, *target,
        held == latest.end() ? std::nullopt : std::optional<Disposition>(held->second));
    // Each cut is appended before its entry. The first failed append stops the loop and leaves
    // rollback to the caller's transaction.
    if (auto appended = store.append_valid_time_cut(txn, made.cut); !appended)
      return std::unexpected(MemError::persistence(std::move(appended.error())));
    if (auto appended = store.append_ledger_entry(txn, made.entry); !appended)
      return std::unexpected(MemError::persistence(std::move(appended.error())));
  }
  return {};
}

}  // namespace vostrel
