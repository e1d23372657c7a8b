#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/ports/persistence.h"
#include "types/edge.h"

namespace vostrel {

struct SupersessionInput {
  AgentId agent_id;
  ClaimRef superseded;
  ClaimRef overturning;
  Timestamp bound_at;
  Timestamp recorded_at;
};

namespace supersession {

// Bounds `superseded` at bound_at, records it Superseded (rationale "event":
// `event`), and flags each distinct DependsOn dependent for review, once.
// Appends through the caller's open transaction and returns the number of
// dependents flagged, or the first failed append's error.
PortResult<std::uint32_t> bound_and_supersede(PersistencePort& store, PortTxn& txn,
                                              const SupersessionInput& input,
                                              const std::vector<ClaimEdge>& edges,
                                              std::string_view event);

// Supersession proper: bound_and_supersede with the event "supersession".
PortResult<std::uint32_t> execute(PersistencePort& store, PortTxn& txn,
                                  const SupersessionInput& input,
                                  const std::vector<ClaimEdge>& edges);

}  // namespace supersession
}  // namespace vostrel
