#include "core/engine/truth_engine.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/engine/valid_time_helpers.h"

namespace vostrel {
namespace {

// Two or more current claims conflict unless every one of them is SetValued.
bool current_claims_conflict(const std::vector<ClaimWithStatus>& current) {
  if (current.size() < 2) return false;
  return std::any_of(current.begin(), current.end(), [](const ClaimWithStatus& c) {
    return c.claim.cardinality != Cardinality::SetValued;
  });
}

// One read for the whole line. A failed read fails the fold: taking it as
// "no assertions" would show a bounded claim as live.
PortResult<std::vector<std::vector<ValidityAssertion>>> load_assertions(
    const std::vector<Claim>& claims, const FoldContext& context,
    const SubjectLineRef& subject_line) {
  std::vector<ClaimRef> refs;
  refs.reserve(claims.size());
  for (const Claim& claim : claims) refs.push_back(claim.claim_ref);
  auto loaded =
      context.store.load_validity_assertions_for_claims(context.session, subject_line.agent_id, refs);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (loaded->size() != claims.size()) {
    return std::unexpected(PortError(TextError{
        "validity assertions read returned " + std::to_string(loaded->size()) + " lists for " +
        std::to_string(claims.size()) + " claims"}));
  }
  return loaded;
}

using CutsByClaim = std::unordered_map<ClaimRef, std::vector<ValidPiece>>;

// The cuts that apply at `at`, by the claim they cut: recorded by then and,
// for a correction, made by a claim its latest disposition keeps live.
CutsByClaim applying_cuts(const std::vector<ValidTimeCut>& cuts, Timestamp at,
                          const LatestDispositionMap& latest) {
  CutsByClaim applying;
  for (const ValidTimeCut& cut : cuts) {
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
  if (!is_live_disposition(status.latest_disposition)) return Standing::OutByDisposition;
  if (status.effective_valid_time.empty()) return Standing::OutByCorrection;
  if (!is_claim_live(assertions, at)) return Standing::OutByValidity;
  return Standing::Current;
}

// A claim whose own timing is trusted and whose valid time does not hold at
// `valid_at` does not answer for that instant; claims of uncertain timing stay.
void set_aside_not_holding(std::vector<ClaimWithStatus>& live, Timestamp valid_at,
                           float threshold) {
  std::erase_if(live, [&](const ClaimWithStatus& c) {
    return is_trusted_window(c.claim.valid_time, threshold) &&
           !pieces_hold_at(c.effective_valid_time, valid_at);
  });
}

// The current claims among the live ones. A trusted succession answers with
// the one claim holding at `valid_at` (else at `at`), or with nothing when
// none holds there. Otherwise the live claims stand side by side, less, with
// `valid_at`, those of trusted timing that do not hold then (the claims that
// remain all hold at `valid_at`, so they never form a succession themselves).
void choose(std::vector<ClaimWithStatus> live, Timestamp at, std::optional<Timestamp> valid_at,
            float threshold, FoldResult& result) {
  if (live.size() >= 2) {
    std::vector<TimedClaim> timed;
    timed.reserve(live.size());
    for (const ClaimWithStatus& c : live)
      timed.push_back(TimedClaim{&c.claim, &c.effective_valid_time});
    result.trusted_succession = is_trusted_succession(timed, threshold);
    if (result.trusted_succession) {
      const Claim* chosen = select_by_valid_time_instant(timed, valid_at.value_or(at));
      for (ClaimWithStatus& c : live) {
        if (&c.claim == chosen) {
          result.current.push_back(std::move(c));
          return;
        }
      }
      return;
    }
  }
  if (valid_at) set_aside_not_holding(live, *valid_at, threshold);
  result.current = std::move(live);
}

// Live claims the choice left out.
void mark_not_selected(FoldResult& result) {
  std::unordered_set<ClaimRef> chosen;
  for (const ClaimWithStatus& c : result.current) chosen.insert(c.claim.claim_ref);
  for (ClaimStanding& s : result.standings) {
    if (s.standing == Standing::Current && !chosen.contains(s.claim_ref))
      s.standing = Standing::LiveNotSelected;
  }
}

}  // namespace

bool is_live_disposition(const std::optional<Disposition>& disposition) {
  if (!disposition) return true;  // no ledger entry yet: nothing has closed the claim
  switch (*disposition) {
    case Disposition::Quarantined:
    case Disposition::Superseded:
    case Disposition::Invalidated:
    case Disposition::Rejected:
      return false;
    case Disposition::CommittedCheap:
    case Disposition::CommittedInferred:
    case Disposition::QueuedForAdjudication:
    case Disposition::Contested:
    case Disposition::PendingConflict:
    case Disposition::PendingReview:
    case Disposition::PendingLowConfidence:
    case Disposition::Reinstated:
      return true;
  }
  return true;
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
  FoldResult result;
  if (claims.empty()) return result;

  auto assertions = load_assertions(claims, context, subject_line);
  if (!assertions) return std::unexpected(std::move(assertions.error()));
  auto cuts = context.store.load_valid_time_cuts(context.session, subject_line.agent_id,
                                                 subject_line.subject, subject_line.predicate);
  if (!cuts) return std::unexpected(std::move(cuts.error()));
  const CutsByClaim applying = applying_cuts(*cuts, at, latest);

  std::vector<ClaimWithStatus> live;
  result.standings.reserve(claims.size());
  for (std::size_t i = 0; i < claims.size(); ++i) {
    ClaimWithStatus status;
    if (auto found = latest.find(claims[i].claim_ref); found != latest.end()) {
      status.latest_disposition = found->second;
    }
    const auto cut = applying.find(claims[i].claim_ref);
    status.effective_valid_time = cut_valid_time(
        claims[i].valid_time, cut == applying.end() ? std::vector<ValidPiece>{} : cut->second);
    const Standing standing = standing_before_choice(status, (*assertions)[i], at);
    result.standings.push_back(ClaimStanding{claims[i].claim_ref, standing,
                                             status.latest_disposition,
                                             status.effective_valid_time});
    status.is_live = standing == Standing::Current;
    if (!status.is_live) continue;
    status.claim = std::move(claims[i]);
    live.push_back(std::move(status));
  }
  choose(std::move(live), at, valid_at, threshold, result);
  mark_not_selected(result);
  result.has_conflict = current_claims_conflict(result.current);
  return result;
}

}  // namespace vostrel
