#pragma once

// Oracles for use-case tests: one that accepts every request and remembers
// it, and one that refuses every request.

#include <optional>
#include <utility>
#include <vector>

#include "core/ports/oracle.h"

namespace vostrel::fakes {

// Answers every request with a handle carrying `handle` (a fresh random UUID
// per request when none is fixed) and records who asked what.
class RecordingOracle final : public OraclePort {
 public:
  struct Call {
    AgentId agent;
    AdjudicationRequest request;
  };

  RecordingOracle() = default;
  explicit RecordingOracle(Uuid handle) : fixed_handle_(handle) {}

  std::vector<Call> calls;
  std::vector<Uuid> handles_given;

  Result<OracleHandle, PortError> request_adjudication(const AgentId& agent,
                                                       AdjudicationRequest request) override {
    calls.push_back(Call{agent, std::move(request)});
    const Uuid handle = fixed_handle_.value_or(Uuid::new_random());
    handles_given.push_back(handle);
    return OracleHandle{handle};
  }
  Uuid handle_to_uuid(const OracleHandle& handle) override { return handle.uuid.value(); }

 private:
  std::optional<Uuid> fixed_handle_;
};

// Refuses every request with the error text "boom".
class FailingOracle final : public OraclePort {
 public:
  int calls = 0;

  Result<OracleHandle, PortError> request_adjudication(const AgentId&,
                                                       AdjudicationRequest) override {
    ++calls;
    return std::unexpected(PortError(TextError{"boom"}));
  }
  Uuid handle_to_uuid(const OracleHandle&) override { return Uuid::new_random(); }
};

}  // namespace vostrel::fakes
