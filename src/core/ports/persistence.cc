#include "core/ports/persistence.h"

namespace vostrel {

PortResult<std::vector<std::vector<ValidityAssertion>>>
PersistencePort::load_validity_assertions_for_claims(PortSession& session, const AgentId& agent,
                                                     const std::vector<ClaimRef>& claims) {
  std::vector<std::vector<ValidityAssertion>> out;
  out.reserve(claims.size());
  for (const auto& claim : claims) {
    auto assertions = load_validity_assertions_for(session, agent, claim);
    if (!assertions) return std::unexpected(std::move(assertions.error()));
    out.push_back(std::move(*assertions));
  }
  return out;
}

}  // namespace vostrel
