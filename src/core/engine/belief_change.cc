/*
 * Compares two projections of one line: first whether anything compared differs at all, then which
 * kind of change it is, judged in a fixed order.
 */
#include "core/engine/belief_change.h"

#include <algorithm>
#include <vector>

#include "support/json.h"

namespace vostrel {

namespace {

std::vector<ClaimRef> alternative_claims(const BeliefProjection& projection) {
  std::vector<ClaimRef> refs;
  refs.reserve(projection.alternatives.size());
  for (const Belief& belief : projection.alternatives) refs.push_back(belief.claim_ref);
  // Sorted so that the same alternatives listed in another order still compare equal.
  std::sort(refs.begin(), refs.end());
  return refs;
}

bool same_primary(const BeliefProjection& before, const BeliefProjection& after) {
  if (before.primary.has_value() != after.primary.has_value()) return false;
  // Two projections that both lack a primary count as having the same one.
  if (!before.primary) return true;
  return before.primary->claim_ref == after.primary->claim_ref &&
         json_equal(before.primary->fact.value, after.primary->fact.value);
}

}  // namespace

std::optional<ChangeKind> classify_change(const BeliefProjection& before,
                                          const BeliefProjection& after) {
  const bool same_primary_belief = same_primary(before, after);
  if (same_primary_belief && before.status == after.status &&
      alternative_claims(before) == alternative_claims(after))
    return std::nullopt;
  // The checks run in this order, so a change that swaps both the primary and the status reports
  // Changed rather than StatusChanged.
  if (before.status == BeliefStatus::NoBelief) return ChangeKind::Appeared;
  if (after.status == BeliefStatus::NoBelief) return ChangeKind::Disappeared;
  if (!same_primary_belief) return ChangeKind::Changed;
  return ChangeKind::StatusChanged;
}

}  // namespace vostrel
