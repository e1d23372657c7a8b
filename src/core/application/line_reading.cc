/*
 * Reads one subject line in a session, drops the claims the view leaves out, loads the ledger
 * entries about the rest and folds them with their latest dispositions. `judge` then takes the
 * first current claim of that fold as incumbent and sends it with the challenger through reconcile
 * and adjudicate to get a gate decision. `incumbent_of` and `judge` both go through
 * `first_current`, so the belief and its valid time come from the same claim.
 */
#include "core/application/line_reading.h"

#include <algorithm>
#include <utility>

#include "core/application/sessions.h"
#include "core/engine/gate.h"
#include "core/engine/reconciler.h"

namespace vostrel {

MemResult<FoldedLine> read_folded_line(PersistencePort& store, PortSession& session,
                                       const EngineCalibration& calibration,
                                       const SubjectLineRef& line, const LineView& view) {
  auto claims =
      store.load_subject_line(session, line.agent_id, line.subject, line.predicate, view.as_of);
  if (!claims) return persistence_error(std::move(claims.error()));
  // Each claim is looked up in `view.without` by linear search. A dropped claim never reaches the
  // ledger lookup or the fold.
  std::erase_if(*claims, [&](const Claim& c) {
    return std::find(view.without.begin(), view.without.end(), c.claim_ref) != view.without.end();
  });
  // Returns before the ledger read, so an empty line, including one emptied by `without`, costs a
  // single store call.
  if (claims->empty()) return FoldedLine{};  // nothing to look up: an empty fold
  std::vector<ClaimRef> refs;
  refs.reserve(claims->size());
  for (const Claim& c : *claims) refs.push_back(c.claim_ref);
  auto entries = store.load_ledger_for_claims(session, line.agent_id, refs, view.as_of);
  if (!entries) return persistence_error(std::move(entries.error()));

  // The disposition map is built from `entries` here, and the entries are moved into the result
  // only afterwards. A fold failure is reported as a Persistence error too.
  auto folded = fold(std::move(*claims), FoldContext{store, session, calibration}, line, view.at,
                     view.valid_at, build_latest_disposition_map(*entries));
  if (!folded) return persistence_error(std::move(folded.error()));
  return FoldedLine{std::move(*entries), std::move(*folded)};
}

namespace {

// With several current claims the first in fold order wins. The pointer points into `fold.claims`
// and is valid only while the fold lives.
const ClaimWithStatus* first_current(const FoldResult& fold) {
  for (const ClaimWithStatus& c : fold.claims)
    if (c.is_current) return &c;
  return nullptr;
}

}  // namespace

std::optional<Belief> incumbent_of(const FoldResult& fold) {
  const ClaimWithStatus* first = first_current(fold);
  if (first == nullptr) return std::nullopt;
  return claim_to_belief(first->claim);
}

GateDecision judge(const FoldResult& fold, const Claim& challenger,
                   const EngineCalibration& calibration, bool oracle_present) {
  // No superseded refs are passed to reconcile. With two or more current claims the reconciler is
  // told so, but the incumbent is still the first. With no current claim the incumbent and its
  // valid time are both absent.
  const std::vector<ClaimRef> no_superseded;
  const std::optional<Belief> incumbent = incumbent_of(fold);
  const ClaimWithStatus* first = first_current(fold);
  const Proposal proposal = reconcile(ReconcilerInput{
      .superseded = no_superseded,
      .incumbent = incumbent,
      .challenger = challenger,
      .measured_confidence = challenger.confidence.value_confidence,
      .threshold = calibration.valid_time_confidence_threshold,
      .cardinality = challenger.cardinality,
      .oracle_present = oracle_present,
      .multiple_current = fold.current().size() >= 2,
      .incumbent_valid_time = first ? &first->effective_valid_time : nullptr,
  });
  return adjudicate(proposal, calibration);
}

}  // namespace vostrel
