/*
 * Defines the records of one adjudication round. A request pairs the belief currently held on a
 * subject line with the challenging claim, and adds a criticality and an overturn reason. A
 * response carries the host's verdict under a handle id, with the provenance of its evidence. An
 * outcome ties a handle id to the disposition given to a claim. Each enumeration has an EnumNames
 * table, so it is written and read by its exact names.
 */
#pragma once

#include "support/uuid.h"
#include "types/belief.h"
#include "types/claim.h"
#include "types/disposition.h"
#include "types/enum_names.h"
#include "types/identity.h"
#include "types/provenance.h"

namespace vostrel {

enum class OverturnReason {
  ExternalContradiction,
  ValidityBound,
  DependsOnSuperseded,
  HighDerivationDepth
};
template <>
struct EnumNames<OverturnReason> {
  static constexpr std::array<std::pair<OverturnReason, std::string_view>, 4> kNames{{
      {OverturnReason::ExternalContradiction, "ExternalContradiction"},
      {OverturnReason::ValidityBound, "ValidityBound"},
      {OverturnReason::DependsOnSuperseded, "DependsOnSuperseded"},
      {OverturnReason::HighDerivationDepth, "HighDerivationDepth"},
  }};
};

enum class AdjudicationVerdict { Affirm, Deny, Unknown };
template <>
struct EnumNames<AdjudicationVerdict> {
  static constexpr std::array<std::pair<AdjudicationVerdict, std::string_view>, 3> kNames{{
      {AdjudicationVerdict::Affirm, "Affirm"},
      {AdjudicationVerdict::Deny, "Deny"},
      {AdjudicationVerdict::Unknown, "Unknown"},
  }};
};

// One conflict handed to the oracle.
struct AdjudicationRequest {
  SubjectLineRef subject_line;
  Belief incumbent;
  Claim challenger;
  // A default-built request is Medium and ExternalContradiction, but read_adjudication_request
  // still requires both keys to be present.
  Criticality criticality = Criticality::Medium;
  OverturnReason reason = OverturnReason::ExternalContradiction;

  friend bool operator==(const AdjudicationRequest&, const AdjudicationRequest&) = default;
};

// The host's answer to a request.
struct AdjudicationResponse {
  Uuid handle_id;
  // Unknown is the default verdict. Unlike request and outcome, a response defines no equality
  // operator.
  AdjudicationVerdict verdict = AdjudicationVerdict::Unknown;
  ProvenanceLabel evidence_provenance;
};

struct AdjudicationOutcome {
  Uuid handle_id;
  // A default-built outcome is Contested; Contested is a live disposition.
  Disposition disposition = Disposition::Contested;
  ClaimRef claim_ref;

  friend bool operator==(const AdjudicationOutcome&, const AdjudicationOutcome&) = default;
};

}  // namespace vostrel
