/*
 * Declares the admission gate's input and output. A Proposal pairs a challenger claim with an
 * optional incumbent belief, a conflict classification and measurement inputs. A GateDecision
 * carries the chosen route, a disposition and a rationale. Each of the two enums has an EnumNames
 * table with five entries, one per enumerator, whose text equals the identifier.
 */
#pragma once

#include <optional>

#include "support/json.h"
#include "types/belief.h"
#include "types/claim.h"
#include "types/disposition.h"
#include "types/enum_names.h"

namespace vostrel {

enum class ConflictType {
  NoConflict,
  SameLineConflict,
  CrossLineConflict,
  DependsOnSuperseded,
  Succession
};
template <>
struct EnumNames<ConflictType> {
  static constexpr std::array<std::pair<ConflictType, std::string_view>, 5> kNames{{
      {ConflictType::NoConflict, "NoConflict"},
      {ConflictType::SameLineConflict, "SameLineConflict"},
      {ConflictType::CrossLineConflict, "CrossLineConflict"},
      {ConflictType::DependsOnSuperseded, "DependsOnSuperseded"},
      {ConflictType::Succession, "Succession"},
  }};
};

// The admission gate's input, built by the reconciler.
struct Proposal {
  Claim challenger;
  // Empty when the challenger has no incumbent to compare against.
  std::optional<Belief> incumbent;
  // Starts at 0.0 until set.
  float measured_confidence = 0.0f;
  bool oracle_present = false;
  // Defaults to Unknown rather than any concrete cardinality.
  Cardinality cardinality = Cardinality::Unknown;
  ConflictType conflict_type = ConflictType::NoConflict;
};

enum class GateRoute { CheapPath, Inferred, Recall, HeavyPath, Quarantine };
template <>
struct EnumNames<GateRoute> {
  static constexpr std::array<std::pair<GateRoute, std::string_view>, 5> kNames{{
      {GateRoute::CheapPath, "CheapPath"},
      {GateRoute::Inferred, "Inferred"},
      {GateRoute::Recall, "Recall"},
      {GateRoute::HeavyPath, "HeavyPath"},
      {GateRoute::Quarantine, "Quarantine"},
  }};
};

struct GateDecision {
  Json rationale;  // an object; keys in ascending byte order
  Disposition disposition = Disposition::CommittedCheap;
  // The defaults, CheapPath with CommittedCheap, describe the cheap route until set.
  GateRoute route = GateRoute::CheapPath;
};

}  // namespace vostrel
