#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/port_error.h"
#include "support/result.h"
#include "support/uuid.h"
#include "types/identity.h"

namespace vostrel {

// The single error of the engine core. Owns everything it carries; movable
// between threads; formatting cannot fail.
class MemError {
 public:
  enum class Kind {
    MissingProvenance,
    NoWriteAuthority,
    MalformedFact,
    UnknownAgent,
    ClaimNotFound,
    WriteLockHeld,
    BlockingTaskFailed,
    PartialCommit,
    HistoryNotMonotonic,
    BeliefCacheInconsistent,
    TemporalIncoherence,
    Persistence,
    PragmaInit,
    OracleFailure,
    PendingStore,
    HandleNotFound,
    CalibrationInvalid,
    // A request that a use case refuses once it sees the stored data (a
    // source that names no claim of the agent, say): "bad request: {detail}".
    BadRequest,
  };

  static MemError missing_provenance();
  static MemError no_write_authority(AgentId agent);
  static MemError malformed_fact(std::string detail);
  static MemError unknown_agent(AgentId agent);
  static MemError claim_not_found(ClaimRef claim);
  static MemError write_lock_held(AgentId agent);
  static MemError blocking_task_failed(std::string detail);
  static MemError partial_commit(AgentId agent);
  static MemError history_not_monotonic(AgentId agent);
  static MemError belief_cache_inconsistent();
  static MemError temporal_incoherence(std::string start, std::string end);
  static MemError persistence(PortError source);
  static MemError pragma_init(std::string detail);
  static MemError oracle_failure(std::string detail);
  static MemError pending_store(PortError source);
  static MemError handle_not_found(Uuid handle);
  static MemError calibration_invalid(std::string parameter, std::string value,
                                      std::string reason);
  static MemError bad_request(std::string detail);

  Kind kind() const { return kind_; }
  std::string display() const;

  // The wrapped port error of Persistence and PendingStore.
  const std::optional<PortError>& source() const { return source_; }

 private:
  explicit MemError(Kind kind) : kind_(kind) {}
  MemError(Kind kind, std::string text1) : kind_(kind), text1_(std::move(text1)) {}

  Kind kind_;
  std::string text1_;  // agent, detail, start, parameter
  std::string text2_;  // end, value
  std::string text3_;  // reason
  Uuid uuid_;          // claim or handle
  std::optional<PortError> source_;
};

template <class T>
using MemResult = Result<T, MemError>;

}  // namespace vostrel
