#include "core/engine/gate.h"

#include <string>
#include <utility>

#include "support/json.h"
#include "types/enum_names.h"

namespace vostrel {
namespace {

// A confident window is incoherent when it starts after it ends or after the
// engine recorded the claim. A NaN confidence is not "below" the threshold, so
// such a window is judged like a confident one. Equal instants are coherent.
bool has_incoherent_window(const Claim& claim, float threshold) {
  const ValidTime& window = claim.valid_time;
  if (window.valid_time_confidence < threshold) return false;
  if (!window.start) return false;
  if (window.end && *window.start > *window.end) return true;
  return *window.start > claim.transaction_time;
}

GateDecision decided(Json rationale, Disposition disposition, GateRoute route) {
  return GateDecision{std::move(rationale), disposition, route};
}

}  // namespace

GateDecision adjudicate(const Proposal& proposal, const EngineCalibration& calibration) {
  const Claim& challenger = proposal.challenger;
  // Rationale objects hold their keys in a std::map, so they are stored in
  // ascending key order whatever order they are set in here.
  Json rationale = Json::object();

  if (challenger.provenance.type == ProvenanceLabel::Type::RecallReEntry) {
    rationale["route"] = "recall_reentry";
    return decided(std::move(rationale), Disposition::CommittedCheap, GateRoute::Recall);
  }

  if (has_incoherent_window(challenger, calibration.valid_time_confidence_threshold)) {
    rationale["reason"] = "incoherent_temporal_window";
    rationale["route"] = "quarantine";
    return decided(std::move(rationale), Disposition::Quarantined, GateRoute::Quarantine);
  }

  if (challenger.provenance.type == ProvenanceLabel::Type::ModelDerived) {
    rationale["derivation_depth"] = challenger.external_anchor.derivation_depth;
    rationale["route"] = "inferred";
    return decided(std::move(rationale), Disposition::CommittedInferred, GateRoute::Inferred);
  }

  // Only external claims reach this point; only for them do the conflict and
  // the incumbent matter.
  const ConflictType conflict = proposal.conflict_type;
  if (conflict == ConflictType::NoConflict || !proposal.incumbent) {
    rationale["route"] = "cheap_path";
    return decided(std::move(rationale), Disposition::CommittedCheap, GateRoute::CheapPath);
  }

  if (conflict == ConflictType::Succession) {
    rationale["reason"] = "trusted_temporal_succession";
    rationale["route"] = "succession_cheap_path";
    return decided(std::move(rationale), Disposition::CommittedCheap, GateRoute::CheapPath);
  }

  rationale["conflict_type"] = std::string(name_of(conflict));
  rationale["measured_confidence"] = widened_f32(proposal.measured_confidence);
  rationale["oracle_present"] = proposal.oracle_present;

  const bool line_conflict =
      conflict == ConflictType::SameLineConflict || conflict == ConflictType::CrossLineConflict;
  if (line_conflict && !proposal.oracle_present) {
    rationale["route"] = "heavy_path_contested_oracle_absent";
    return decided(std::move(rationale), Disposition::Contested, GateRoute::HeavyPath);
  }

  // A claim resting on a superseded source is queued even without an oracle;
  // the adjudication sweep later finds it without a request and reverts it.
  rationale["corroboration_count"] = 0;
  rationale["route"] = "heavy_path";
  return decided(std::move(rationale), Disposition::QueuedForAdjudication, GateRoute::HeavyPath);
}

}  // namespace vostrel
