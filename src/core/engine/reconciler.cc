#include "core/engine/reconciler.h"

#include <algorithm>

#include "support/json.h"

namespace vostrel {
namespace {

// A window is trusted when it has a start and enough confidence; a NaN
// confidence counts as below the threshold.
bool is_untrusted(const ValidTime& window, float threshold) {
  return !window.start || !(window.valid_time_confidence >= threshold);
}

ConflictType classify(const ReconcilerInput& input) {
  if (!input.incumbent) return ConflictType::NoConflict;
  const Belief& incumbent = *input.incumbent;
  const Claim& challenger = input.challenger;

  const bool rests_on_superseded =
      std::any_of(challenger.derived_from.begin(), challenger.derived_from.end(),
                  [&](const ClaimRef& source) {
                    return std::find(input.superseded.begin(), input.superseded.end(), source) !=
                           input.superseded.end();
                  });
  if (rests_on_superseded) return ConflictType::DependsOnSuperseded;

  if (challenger.fact.subject != incumbent.fact.subject) return ConflictType::NoConflict;
  if (challenger.fact.predicate != incumbent.fact.predicate) return ConflictType::CrossLineConflict;
  if (json_equal(challenger.fact.value, incumbent.fact.value)) return ConflictType::NoConflict;

  // Different values. Only two trusted windows that do not overlap read as a
  // change over time; anything less certain is a contradiction.
  if (input.multiple_current || is_untrusted(challenger.valid_time, input.threshold) ||
      is_untrusted(incumbent.valid_time, input.threshold)) {
    return ConflictType::SameLineConflict;
  }
  const std::vector<ValidPiece> incumbent_pieces =
      input.incumbent_valid_time ? *input.incumbent_valid_time
                                 : cut_valid_time(incumbent.valid_time, {});
  return pieces_apart(cut_valid_time(challenger.valid_time, {}), incumbent_pieces)
             ? ConflictType::Succession
             : ConflictType::SameLineConflict;
}

}  // namespace

Proposal reconcile(const ReconcilerInput& input) {
  Proposal proposal;
  proposal.challenger = input.challenger;
  proposal.incumbent = input.incumbent;
  proposal.measured_confidence = input.measured_confidence;
  proposal.oracle_present = input.oracle_present;
  proposal.cardinality = input.cardinality;
  proposal.conflict_type = classify(input);
  return proposal;
}

}  // namespace vostrel
