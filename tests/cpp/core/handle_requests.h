#pragma once

// The requests the engine-handle tests make, on one agent's alice/city line.

#include <string>

#include "core/application/dto.h"
#include "support/json.h"

namespace vostrel::handle_test {

// An external, Functional claim of `agent` about alice/city.
inline IngestClaimRequest claim_for(const AgentId& agent, const std::string& value = "blue",
                                    ExternalKind kind = ExternalKind::UserAsserted) {
  IngestClaimRequest r;
  r.agent_id = agent;
  r.subject = "alice";
  r.predicate = "city";
  r.value = Json(value);
  r.provenance = ProvenanceLabel::external(kind);
  r.cardinality = Cardinality::Functional;
  r.confidence = Confidence{0.9f, 0.0f};
  return r;
}

inline QueryMemoryRequest memory_of(const AgentId& agent) {
  return QueryMemoryRequest{agent, "alice", "city", std::nullopt, std::nullopt};
}

// The agent's newest entries, up to 1,000.
inline AuditQueryRequest audit_of(const AgentId& agent) {
  AuditQueryRequest r;
  r.agent_id = agent;
  r.limit = 1000;
  return r;
}

}  // namespace vostrel::handle_test
