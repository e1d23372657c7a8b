/*
 * Describes a validity assertion: an agent's record that a target claim stopped holding (Bound) or
 * holds again (Reopen) from an instant. The assertion carries its provenance, two confidences and
 * the time it was asserted. AssertionKind bundles the type with its instant, and EnumNames
 * supplies the type's stored names.
 */
#pragma once

#include "support/timestamp.h"
#include "support/uuid.h"
#include "types/enum_names.h"
#include "types/identity.h"
#include "types/provenance.h"

namespace vostrel {

// Bound: the claim stops holding at `at`. Reopen: it holds again from `at`.
struct AssertionKind {
  enum class Type { Bound, Reopen };
  Type type = Type::Bound;
  Timestamp at;

  // For Bound, the claim stops holding at t. For Reopen, it holds again from t.
  static AssertionKind bound(Timestamp t) { return {Type::Bound, t}; }
  static AssertionKind reopen(Timestamp t) { return {Type::Reopen, t}; }

  friend bool operator==(const AssertionKind&, const AssertionKind&) = default;
};

template <>
struct EnumNames<AssertionKind::Type> {
  static constexpr std::array<std::pair<AssertionKind::Type, std::string_view>, 2> kNames{{
      {AssertionKind::Type::Bound, "Bound"},
      {AssertionKind::Type::Reopen, "Reopen"},
  }};
};

struct ValidityAssertion {
  Uuid assertion_id;
  AgentId agent_id;
  ClaimRef target_claim_id;
  AssertionKind kind;
  ProvenanceLabel provenance;
  // Both confidences are plain floats, and no range is checked in this type.
  float value_confidence = 0.0f;
  float valid_time_confidence = 0.0f;
  // This time is kept apart from kind.at, because the instant an assertion is recorded need not
  // equal the instant it takes effect.
  Timestamp asserted_at;

  friend bool operator==(const ValidityAssertion&, const ValidityAssertion&) = default;
};

}  // namespace vostrel
