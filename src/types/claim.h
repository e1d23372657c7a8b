/*
 * Defines the stamped claim and its parts. These are a fact made of subject, predicate and a free
 * JSON value, a cardinality, a criticality ranked lowest first, two confidence scores, and an
 * anchor holding an optional reference to the nearest external anchor claim and a derivation
 * depth. A claim's subject line is its agent plus the fact's subject and predicate. Equality
 * compares JSON with json_equal, which is why Fact writes its own operator== and Claim's is
 * defined out of line.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/timestamp.h"
#include "support/uuid.h"
#include "types/enum_names.h"
#include "types/identity.h"
#include "types/provenance.h"
#include "types/time.h"

namespace vostrel {

struct Fact {
  std::string subject;
  std::string predicate;
  Json value;  // any JSON value, null included

  friend bool operator==(const Fact& a, const Fact& b) {
    return a.subject == b.subject && a.predicate == b.predicate && json_equal(a.value, b.value);
  }
};

enum class Cardinality { Functional, SetValued, Unknown };
template <>
struct EnumNames<Cardinality> {
  static constexpr std::array<std::pair<Cardinality, std::string_view>, 3> kNames{{
      {Cardinality::Functional, "Functional"},
      {Cardinality::SetValued, "SetValued"},
      {Cardinality::Unknown, "Unknown"},
  }};
};

// Lowest first, so the enumerators compare in criticality order.
enum class Criticality { Low, Medium, High, Critical };
template <>
struct EnumNames<Criticality> {
  static constexpr std::array<std::pair<Criticality, std::string_view>, 4> kNames{{
      {Criticality::Low, "Low"},
      {Criticality::Medium, "Medium"},
      {Criticality::High, "High"},
      {Criticality::Critical, "Critical"},
  }};
};

struct Confidence {
  float value_confidence = 0.0f;
  float valid_time_confidence = 0.0f;

  friend bool operator==(const Confidence&, const Confidence&) = default;
};

struct ExternalAnchor {
  // Absent when no anchor claim is named; the stored forms write it as null and read a missing or
  // null key as absent.
  std::optional<ClaimRef> nearest_external_anchor;
  // Stored forms read it as a u32, and a default anchor has depth 0.
  std::uint32_t derivation_depth = 0;

  friend bool operator==(const ExternalAnchor&, const ExternalAnchor&) = default;
};

// One stamped assertion; immutable once stamped. Fields in declaration order,
// which is also the order of its JSON keys.
struct Claim {
  ClaimRef claim_ref;
  AgentId agent_id;
  Fact fact;
  // Unknown and Medium are only the defaults of a default-built claim; read_claim requires both
  // keys.
  Cardinality cardinality = Cardinality::Unknown;
  ProvenanceLabel provenance;
  ExternalAnchor external_anchor;
  Timestamp transaction_time;
  ValidTime valid_time;
  Confidence confidence;
  Criticality criticality = Criticality::Medium;
  // Kept in the given order, duplicates included; an empty list is allowed.
  std::vector<ClaimRef> derived_from;
  std::optional<Json> metadata;
  std::optional<std::uint32_t> snapshot_schema_version;

  // The fact's value is not part of the line. Two claims of one agent with equal subject and
  // predicate share a line whatever values they assert.
  SubjectLineRef subject_line() const { return {agent_id, fact.subject, fact.predicate}; }

  friend bool operator==(const Claim& a, const Claim& b);
};

}  // namespace vostrel
