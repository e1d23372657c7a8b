/*
 * Describes a directed, typed link from one claim reference to another. It is recorded under an
 * agent id with its own edge id and creation time. The edge kind is named through EnumNames for
 * its text form.
 */
#pragma once

#include "support/timestamp.h"
#include "support/uuid.h"
#include "types/enum_names.h"
#include "types/identity.h"

namespace vostrel {

enum class EdgeKind { DerivedFrom, Supersedes, DependsOn, MutualExclusion };

template <>
struct EnumNames<EdgeKind> {
  static constexpr std::array<std::pair<EdgeKind, std::string_view>, 4> kNames{{
      {EdgeKind::DerivedFrom, "DerivedFrom"},
      {EdgeKind::Supersedes, "Supersedes"},
      {EdgeKind::DependsOn, "DependsOn"},
      {EdgeKind::MutualExclusion, "MutualExclusion"},
  }};
};

struct ClaimEdge {
  Uuid edge_id;
  AgentId agent_id;
  ClaimRef from_claim_id;
  ClaimRef to_claim_id;
  EdgeKind edge_kind = EdgeKind::DerivedFrom;
  Timestamp created_at;

  friend bool operator==(const ClaimEdge&, const ClaimEdge&) = default;
};

}  // namespace vostrel
