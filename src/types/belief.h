/*
 * Defines what the engine holds true about a subject line. A belief copies a claim's fact,
 * provenance, times, confidence and criticality, and adds a currency signal. A projection gathers,
 * for one line, a primary belief, its alternatives, an overall status, currency, criticality,
 * staleness and markers. ProjectionOf is generic in its belief type, and map moves each belief
 * through a converter into a projection of another belief type. Every enumeration has an EnumNames
 * table, so it is written and read by name.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/timestamp.h"
#include "support/uuid.h"
#include "types/claim.h"
#include "types/enum_names.h"
#include "types/provenance.h"
#include "types/time.h"

namespace vostrel {

enum class CurrencyState { Fresh, AgingUnconfirmed, Decayed };
template <>
struct EnumNames<CurrencyState> {
  static constexpr std::array<std::pair<CurrencyState, std::string_view>, 3> kNames{{
      {CurrencyState::Fresh, "Fresh"},
      {CurrencyState::AgingUnconfirmed, "AgingUnconfirmed"},
      {CurrencyState::Decayed, "Decayed"},
  }};
};

struct CurrencySignal {
  Timestamp last_refreshed_at;
  CurrencyState state = CurrencyState::Fresh;
  std::uint32_t corroboration_count = 0;

  friend bool operator==(const CurrencySignal&, const CurrencySignal&) = default;
};

// What the engine currently holds true; derived from a live claim at read time.
struct Belief {
  ClaimRef claim_ref;
  Fact fact;
  ProvenanceLabel provenance;
  ValidTime valid_time;
  Timestamp transaction_time;
  Confidence confidence;
  CurrencySignal currency_signal;
  Criticality criticality = Criticality::Medium;

  friend bool operator==(const Belief&, const Belief&) = default;
};

// The one way a claim becomes a belief: Fresh, refreshed at its transaction
// time, no corroboration.
Belief claim_to_belief(const Claim& claim);

enum class Marker {
  Contested,
  PendingConflict,
  PendingReview,
  AgedSetMember,
  RecallTainted,
  LowDerivationAnchor
};
template <>
struct EnumNames<Marker> {
  static constexpr std::array<std::pair<Marker, std::string_view>, 6> kNames{{
      {Marker::Contested, "Contested"},
      {Marker::PendingConflict, "PendingConflict"},
      {Marker::PendingReview, "PendingReview"},
      {Marker::AgedSetMember, "AgedSetMember"},
      {Marker::RecallTainted, "RecallTainted"},
      {Marker::LowDerivationAnchor, "LowDerivationAnchor"},
  }};
};

// A default flag is not stale and has no reason.
struct StalenessFlag {
  bool is_stale = false;
  std::optional<std::string> reason;

  friend bool operator==(const StalenessFlag&, const StalenessFlag&) = default;
};

enum class BeliefStatus { Resolved, Contested, Conflict, TimingUncertain, NoBelief };
template <>
struct EnumNames<BeliefStatus> {
  static constexpr std::array<std::pair<BeliefStatus, std::string_view>, 5> kNames{{
      {BeliefStatus::Resolved, "Resolved"},
      {BeliefStatus::Contested, "Contested"},
      {BeliefStatus::Conflict, "Conflict"},
      {BeliefStatus::TimingUncertain, "TimingUncertain"},
      {BeliefStatus::NoBelief, "NoBelief"},
  }};
};

// The answer about one subject line, its beliefs of type `B`: Belief, or a
// belief carrying more for its reader (see ProjectionOf::map).
template <class B>
struct ProjectionOf {
  BeliefStatus status = BeliefStatus::NoBelief;
  std::optional<B> primary;
  std::vector<B> alternatives;
  // A default projection reads NoBelief, Decayed and Low, the lowest criticality since Criticality
  // lists lowest first, so an empty line reports the weakest values.
  CurrencyState currency = CurrencyState::Decayed;
  Criticality criticality = Criticality::Low;
  StalenessFlag staleness;
  std::vector<Marker> markers;

  // The same projection with each belief turned into `convert(belief)`.
  template <class Convert>
  auto map(Convert convert) && {
    using To = std::invoke_result_t<Convert, B>;
    // map can only be called on an rvalue, as std::move(p).map(f), because it moves out staleness,
    // markers and every belief; after the call p should only be reassigned or destroyed. This
    // aggregate must follow the field order above, and primary and alternatives start empty here.
    ProjectionOf<To> out{status, std::nullopt, {}, currency, criticality,
                         std::move(staleness), std::move(markers)};
    // An absent primary stays nullopt, and convert is not called for it.
    if (primary) out.primary = convert(std::move(*primary));
    out.alternatives.reserve(alternatives.size());
    // Alternatives keep their positions: a projection with two alternatives gives two converted
    // ones in the same order.
    for (B& belief : alternatives) out.alternatives.push_back(convert(std::move(belief)));
    return out;
  }

  // The defaulted comparison compares the beliefs themselves, so B must have an operator==.
  friend bool operator==(const ProjectionOf&, const ProjectionOf&) = default;
};

using BeliefProjection = ProjectionOf<Belief>;

enum class HistoryEntryStatus { Current, Superseded };
template <>
struct EnumNames<HistoryEntryStatus> {
  static constexpr std::array<std::pair<HistoryEntryStatus, std::string_view>, 2> kNames{{
      {HistoryEntryStatus::Current, "Current"},
      {HistoryEntryStatus::Superseded, "Superseded"},
  }};
};

}  // namespace vostrel
