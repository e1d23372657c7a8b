#pragma once

#include "core/ports/oracle.h"
#include "core/ports/vector.h"

namespace vostrel {

// Accepts every request and forgets it; each handle maps to a fresh random UUID.
class NoOpOracle final : public OraclePort {
 public:
  Result<OracleHandle, PortError> request_adjudication(const AgentId&,
                                                       AdjudicationRequest) override {
    return OracleHandle{};
  }
  Uuid handle_to_uuid(const OracleHandle&) override { return Uuid::new_random(); }
};

class NoOpVector final : public VectorPort {};

}  // namespace vostrel
