/*
 * Builds the answer for one subject line from a fold result. Each current claim becomes a belief
 * whose currency state is recomputed at `now`, and the beliefs are placed either as a single
 * primary or as alternatives. Currency, highest criticality, staleness, markers and status are
 * then derived from the current claims and that placement; staleness and currency read the
 * primary, so placement must come first. Markers also scan the ledger entries once for
 * dependent-review flags.
 */
#include "core/engine/projection.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

namespace vostrel {
namespace {

constexpr double kSecondsPerDay = 86400.0;

// now - refreshed in whole seconds, truncated toward zero.
std::int64_t whole_seconds_between(Timestamp refreshed, Timestamp now) {
  // Worked example: refreshed at 10.8 s and now at 12.3 s give seconds 2 and nanos -500,000,000,
  // so the result is 1, the true 1.5 truncated.
  std::int64_t seconds = now.unix_seconds() - refreshed.unix_seconds();
  const std::int64_t nanos =
      static_cast<std::int64_t>(now.nanos()) - static_cast<std::int64_t>(refreshed.nanos());
  // The nanosecond parts pull the difference toward zero by less than a second
  // when their sign differs from that of the seconds.
  if (seconds > 0 && nanos < 0) --seconds;
  // Mirror case: refreshed at 12.3 s and now at 10.8 s give seconds -2 and nanos +500,000,000, so
  // the result is -1, not -2.
  if (seconds < 0 && nanos > 0) ++seconds;
  return seconds;
}

// The claims a dependent-review flag has been recorded against; one pass over
// the entries instead of one per current claim.
std::unordered_set<ClaimRef> flagged_for_review(const std::vector<LedgerEntry>& entries) {
  std::unordered_set<ClaimRef> flagged;
  for (const LedgerEntry& e : entries) {
    // Both the event kind and the PendingReview disposition must match. Entries are only ever
    // added to the set, so a flag recorded once counts for the whole of `entries`.
    if (e.event_kind == LedgerEventKind::DependentFlaggedPendingReview &&
        e.disposition == Disposition::PendingReview)
      flagged.insert(e.claim_ref);
  }
  return flagged;
}

using CurrentClaims = std::vector<const ClaimWithStatus*>;

// Markers come out in a fixed order: Contested, PendingReview, RecallTainted, LowDerivationAnchor.
// Each appears at most once, and only current claims are checked.
std::vector<Marker> markers_for(const CurrentClaims& current,
                                const std::vector<LedgerEntry>& entries,
                                const EngineCalibration& calibration, bool contested) {
  const auto any_current = [&](auto&& predicate) {
    return std::any_of(current.begin(), current.end(),
                       [&](const ClaimWithStatus* c) { return predicate(c->claim); });
  };
  std::vector<Marker> markers;
  if (contested) markers.push_back(Marker::Contested);
  const std::unordered_set<ClaimRef> flagged = flagged_for_review(entries);
  // The empty check skips the scan of current claims when no flag exists at all.
  if (!flagged.empty() &&
      any_current([&](const Claim& c) { return flagged.contains(c.claim_ref); })) {
    markers.push_back(Marker::PendingReview);
  }
  if (any_current([](const Claim& c) {
        return c.provenance.type == ProvenanceLabel::Type::RecallReEntry;
      })) {
    markers.push_back(Marker::RecallTainted);
  }
  if (any_current([&](const Claim& c) {
        // The comparison is strict: a depth equal to the calibrated value raises no marker.
        return c.external_anchor.derivation_depth > calibration.low_derivation_anchor_depth;
      })) {
    markers.push_back(Marker::LowDerivationAnchor);
  }
  return markers;
}

StalenessFlag staleness_of(const CurrentClaims& current,
                           const std::optional<Belief>& primary) {
  // An empty line is stale with a reason. A line answered only by alternatives (no primary) is
  // reported as not stale and gives no reason.
  if (current.empty()) return {true, "no live claim"};
  if (!primary) return {false, std::nullopt};
  switch (primary->currency_signal.state) {
    case CurrencyState::Fresh:
      return {false, std::nullopt};
    case CurrencyState::AgingUnconfirmed:
      // Aging is not stale, but it still carries a reason for the caller.
      return {false, "aging unconfirmed: asserted long ago, not yet reconfirmed"};
    case CurrencyState::Decayed:
      return {true, "currency decayed: last refreshed at " +
                        primary->currency_signal.last_refreshed_at.to_offset_string()};
  }
  // Reached only for a state value outside the listed cases.
  return {false, std::nullopt};
}

// The currency of the answer: the primary belief's, else the first
// alternative's; with no belief at all, Decayed.
CurrencyState projection_currency(const BeliefProjection& projection) {
  if (projection.primary) return projection.primary->currency_signal.state;
  // The first alternative is the first current claim in fold order.
  if (!projection.alternatives.empty())
    return projection.alternatives.front().currency_signal.state;
  return CurrencyState::Decayed;
}

// Checks run in order: an empty line is NoBelief even when the caller marked it contested. For
// example, two SetValued claims with no conflict give Resolved, and one claim whose window has
// neither start nor end gives TimingUncertain.
BeliefStatus status_of(const CurrentClaims& current, bool contested_line) {
  if (current.empty()) return BeliefStatus::NoBelief;
  if (contested_line) return BeliefStatus::Contested;
  if (current.size() > 1) return BeliefStatus::Resolved;  // a set of compatible values
  const ValidTime& window = current.front()->claim.valid_time;
  return !window.start && !window.end ? BeliefStatus::TimingUncertain : BeliefStatus::Resolved;
}

}  // namespace

CurrencyState currency_state_at(Timestamp refreshed, Timestamp now,
                                const EngineCalibration& calibration) {
  const double age_days =
      static_cast<double>(whole_seconds_between(refreshed, now)) / kSecondsPerDay;
  // With fresh 7 and decay 30 days, for instance, an age of exactly 7.0 days is AgingUnconfirmed
  // and exactly 30.0 is Decayed, because both bounds are exclusive.
  if (age_days < calibration.currency_fresh_days) return CurrencyState::Fresh;
  if (age_days < calibration.currency_decay_days) return CurrencyState::AgingUnconfirmed;
  return CurrencyState::Decayed;
}

BeliefProjection project(const FoldResult& fold, const std::vector<LedgerEntry>& entries,
                         Timestamp now, const EngineCalibration& calibration, bool contested) {
  const CurrentClaims current = fold.current();
  std::vector<Belief> beliefs;
  beliefs.reserve(current.size());
  for (const ClaimWithStatus* c : current) {
    Belief belief = claim_to_belief(c->claim);
    // This overwrites whatever currency state claim_to_belief set, so the state always reflects
    // `now` and the calibration.
    belief.currency_signal.state =
        currency_state_at(belief.currency_signal.last_refreshed_at, now, calibration);
    beliefs.push_back(std::move(belief));
  }

  // The caller's flag marks the line contested, but it does not demote a
  // single belief into the alternatives; only a conflict between current
  // claims does that.
  const bool contested_line = contested || fold.has_conflict;

  BeliefProjection projection;
  // A primary needs exactly one belief and no conflict. With zero beliefs, primary and
  // alternatives both stay empty.
  if (beliefs.size() == 1 && !fold.has_conflict) {
    projection.primary = std::move(beliefs.front());
  } else {
    projection.alternatives = std::move(beliefs);
  }
  projection.currency = projection_currency(projection);
  // Low is the floor: a line with no current claims reports Low. Otherwise the result is the
  // highest enum value among the current claims.
  projection.criticality = Criticality::Low;
  for (const ClaimWithStatus* c : current)
    projection.criticality = std::max(projection.criticality, c->claim.criticality);
  projection.staleness = staleness_of(current, projection.primary);
  projection.markers = markers_for(current, entries, calibration, contested_line);
  projection.status = status_of(current, contested_line);
  return projection;
}

}  // namespace vostrel
