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

// Marks the current claims among the live ones. Live claims that do not
// follow one another stand side by side; a trusted succession answers with
// the one claim holding at the valid-time instant, or with nothing when none
// holds there.
void mark_current(FoldResult& result, float threshold, Timestamp instant) {
  std::vector<ClaimWithStatus*> live;
  for (ClaimWithStatus& c : result.claims)
    if (c.is_live) live.push_back(&c);
  if (live.size() >= 2) {
    std::vector<const Claim*> live_claims;
    live_claims.reserve(live.size());
    for (const ClaimWithStatus* c : live) live_claims.push_back(&c->claim);
    result.trusted_succession = is_trusted_succession(live_claims, threshold);
    if (result.trusted_succession) {
      const Claim* chosen = select_by_valid_time_instant(live_claims, instant);
      for (ClaimWithStatus* c : live) c->is_current = &c->claim == chosen;
      return;
    }
  }
  for (ClaimWithStatus* c : live) c->is_current = true;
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

  FoldResult result;
  result.claims.reserve(claims.size());
  for (std::size_t i = 0; i < claims.size(); ++i) {
    ClaimWithStatus status;
    if (auto found = latest.find(claims[i].claim_ref); found != latest.end())
      status.latest_disposition = found->second;
    // No ledger entry yet: nothing has closed the claim.
    status.is_live = (!status.latest_disposition || is_live_disposition(*status.latest_disposition)) &&
                     is_claim_live((*assertions)[i], at);
    status.claim = std::move(claims[i]);
    result.claims.push_back(std::move(status));
  }
  mark_current(result, threshold, valid_at.value_or(at));
  result.has_conflict = current_claims_conflict(result.current());
  return result;
}

}  // namespace vostrel
