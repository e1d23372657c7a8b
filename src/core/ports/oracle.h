#pragma once

#include <optional>

#include "core/port_error.h"
#include "support/result.h"
#include "support/uuid.h"
#include "types/adjudication.h"
#include "types/identity.h"

namespace vostrel {

// The token an oracle returns for a request it accepted. NoOpOracle's carries
// nothing; the Python bridge's carries the UUID the oracle returned.
struct OracleHandle {
  std::optional<Uuid> uuid;
};

// Hands a conflict to an outside authority; the verdict arrives later through
// the adjudication submission. Called on a worker thread.
class OraclePort {
 public:
  virtual ~OraclePort() = default;
  virtual Result<OracleHandle, PortError> request_adjudication(const AgentId& agent,
                                                               AdjudicationRequest request) = 0;
  // The identifier under which the request is stored and later looked up.
  virtual Uuid handle_to_uuid(const OracleHandle& handle) = 0;
};

}  // namespace vostrel
