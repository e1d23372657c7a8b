#include "core/engine/truth_engine.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/engine/valid_time_helpers.h"

namespace vostrel {
namespace {

// Two or more current claims conflict unless every one of them is SetValued.
bool current_claims_conflict(const std::vector<const ClaimWithStatus*>& current) {
  if (current.size() < 2) return false;
  return std::any_of(current.begin(), current.end(), [](const ClaimWithStatus* c) {
    return c->claim.cardinality != Cardinality::SetValued;
  });
}

// The assertions of each claim, in the claims' order: one read for the whole
// line. A failed read fails the fold: taking it as "no assertions" would show
// a bounded claim as live.
PortResult<std::vector<std::vector<ValidityAssertion>>> assertions_of(
    const std::vector<Claim>& claims, const FoldContext& context, const AgentId& agent) {
  if (claims.empty()) return std::vector<std::vector<ValidityAssertion>>{};
  std::vector<ClaimRef> refs;
  refs.reserve(claims.size());
  for (const Claim& claim : claims) refs.push_back(claim.claim_ref);
  auto loaded = context.store.load_validity_assertions_for_claims(context.session, agent, refs);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (loaded->size() != claims.size()) {
    return std::unexpected(PortError(TextError{
        "validity assertions read returned " + std::to_string(loaded->size()) + " lists for " +
        std::to_string(claims.size()) + " claims"}));
  }
  return loaded;
}

using CutsByClaim = std::unordered_map<ClaimRef, std::vector<ValidPiece>>;

// The cuts of the line that apply at `at`, by the claim they cut: recorded by
// then and, for a correction, made by a claim its latest disposition keeps
// live.
PortResult<CutsByClaim> applying_cuts(const FoldContext& context, const SubjectLineRef& line,
                                      Timestamp at, const LatestDispositionMap& latest) {
  auto cuts = context.store.load_valid_time_cuts(context.session, line.agent_id, line.subject,
                                                 line.predicate);
  if (!cuts) return std::unexpected(std::move(cuts.error()));
  CutsByClaim applying;
  for (const ValidTimeCut& cut : *cuts) {
    if (cut.recorded_at > at) continue;
    if (cut.correcting_claim_id) {
      const auto found = latest.find(*cut.correcting_claim_id);
      if (found != latest.end() && !is_live_disposition(found->second)) continue;
    }
    applying[cut.target_claim_id].push_back(ValidPiece{cut.start, cut.end});
  }
  return applying;
}

// Where a claim stands before the fold chooses among the live ones (Current
// stands for "live" here).
Standing standing_before_choice(const ClaimWithStatus& status,
                                const std::vector<ValidityAssertion>& assertions, Timestamp at) {
  if (status.latest_disposition && !is_live_disposition(*status.latest_disposition))
    return Standing::OutByDisposition;
  if (status.effective_valid_time.empty()) return Standing::OutByCorrection;
  if (!is_claim_live(assertions, at)) return Standing::OutByValidity;
  return Standing::Current;
}

// Marks the current claims among the live ones. A trusted succession answers
// with the one claim holding at `valid_at` (else at `at`), or with nothing
// when none holds there. Otherwise the live claims stand side by side, less,
// with `valid_at`, those of trusted timing whose valid time does not hold
// then (the claims left all hold at `valid_at`, so they never form a
// succession of their own); claims of uncertain timing stay.
void mark_current(FoldResult& result, float threshold, Timestamp at,
                  std::optional<Timestamp> valid_at) {
  std::vector<ClaimWithStatus*> live;
  for (ClaimWithStatus& c : result.claims)
    if (c.is_live) live.push_back(&c);
  if (live.size() >= 2) {
    std::vector<TimedClaim> timed;
    timed.reserve(live.size());
    for (const ClaimWithStatus* c : live) timed.push_back(TimedClaim{&c->claim, &c->effective_valid_time});
    result.trusted_succession = is_trusted_succession(timed, threshold);
    if (result.trusted_succession) {
      const Claim* chosen = select_by_valid_time_instant(timed, valid_at.value_or(at));
      for (ClaimWithStatus* c : live) c->is_current = &c->claim == chosen;
      return;
    }
  }
  for (ClaimWithStatus* c : live) {
    c->is_current = !valid_at || !is_trusted_window(c->claim.valid_time, threshold) ||
                    pieces_hold_at(c->effective_valid_time, *valid_at);
  }
}

}  // namespace

std::vector<const ClaimWithStatus*> FoldResult::current() const {
  std::vector<const ClaimWithStatus*> out;
  for (const ClaimWithStatus& c : claims)
    if (c.is_current) out.push_back(&c);
  return out;
}

LatestDispositionMap build_latest_disposition_map(const std::vector<LedgerEntry>& entries) {
  struct Latest {
    Disposition disposition;
    Timestamp recorded_at;
  };
  std::unordered_map<ClaimRef, Latest> latest;
  latest.reserve(entries.size());
  for (const LedgerEntry& entry : entries) {
    auto [it, inserted] =
        latest.try_emplace(entry.claim_ref, Latest{entry.disposition, entry.recorded_at});
    if (!inserted && entry.recorded_at > it->second.recorded_at) {
      it->second = Latest{entry.disposition, entry.recorded_at};
    }
  }
  LatestDispositionMap map;
  map.reserve(latest.size());
  for (const auto& [claim, held] : latest) map.emplace(claim, held.disposition);
  return map;
}

bool is_claim_live(const std::vector<ValidityAssertion>& assertions, Timestamp at) {
  std::vector<const ValidityAssertion*> ordered;
  ordered.reserve(assertions.size());
  for (const ValidityAssertion& a : assertions) ordered.push_back(&a);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const ValidityAssertion* a, const ValidityAssertion* b) {
                     if (a->asserted_at != b->asserted_at) return a->asserted_at < b->asserted_at;
                     return a->assertion_id < b->assertion_id;
                   });

  // The last assertion already recorded at `at` whose instant has been reached
  // decides; one whose instant still lies ahead changes nothing yet.
  bool live = true;
  for (const ValidityAssertion* a : ordered) {
    if (a->asserted_at > at) continue;
    if (at < a->kind.at) continue;
    live = a->kind.type == AssertionKind::Type::Reopen;
  }
  return live;
}

PortResult<FoldResult> fold(std::vector<Claim> claims, const FoldContext& context,
                            const SubjectLineRef& subject_line, Timestamp at,
                            std::optional<Timestamp> valid_at,
                            const LatestDispositionMap& latest) {
  const float threshold = context.calibration.valid_time_confidence_threshold;
  sort_in_fold_order(claims, threshold);
  auto assertions = assertions_of(claims, context, subject_line.agent_id);
  if (!assertions) return std::unexpected(std::move(assertions.error()));

  CutsByClaim cuts;
  if (!claims.empty()) {
    auto applying = applying_cuts(context, subject_line, at, latest);
    if (!applying) return std::unexpected(std::move(applying.error()));
    cuts = std::move(*applying);
  }

  FoldResult result;
  result.claims.reserve(claims.size());
  for (std::size_t i = 0; i < claims.size(); ++i) {
    ClaimWithStatus status;
    if (auto found = latest.find(claims[i].claim_ref); found != latest.end())
      status.latest_disposition = found->second;
    const auto cut = cuts.find(claims[i].claim_ref);
    status.effective_valid_time = cut_valid_time(
        claims[i].valid_time, cut == cuts.end() ? std::vector<ValidPiece>{} : cut->second);
    // No ledger entry yet: nothing has closed the claim.
    status.standing = standing_before_choice(status, (*assertions)[i], at);
    status.is_live = status.standing == Standing::Current;
    status.claim = std::move(claims[i]);
    result.claims.push_back(std::move(status));
  }
  mark_current(result, threshold, at, valid_at);
  for (ClaimWithStatus& c : result.claims)
    if (c.is_live && !c.is_current) c.standing = Standing::LiveNotSelected;
  result.has_conflict = current_claims_conflict(result.current());
  return result;
}

}  // namespace vostrel
