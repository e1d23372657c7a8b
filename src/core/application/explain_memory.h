#pragma once

// Why the engine holds what it holds about one line: the belief query_memory
// gives, and every claim of the line with the fold's decision about it and
// the records behind that decision.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/application/dto.h"
#include "core/application/line_reading.h"
#include "core/calibration.h"
#include "core/engine/truth_engine.h"
#include "core/error.h"
#include "core/ports/pending_adjudication.h"
#include "core/ports/persistence.h"

namespace vostrel {

struct ExplainMemoryRequest {
  AgentId agent_id;
  std::string subject;
  std::string predicate;
  std::optional<Timestamp> as_of_tx_time;
  std::optional<Timestamp> valid_at;
};

struct LineageStep {
  ClaimRef claim_ref;
  std::uint32_t depth = 1;  // 1: a direct source
};

struct ExplainedClaim {
  Claim claim;
  Standing standing = Standing::Current;
  std::optional<Disposition> latest_disposition;
  std::vector<LedgerEntry> ledger;                     // oldest first
  std::vector<ValidityAssertion> validity_assertions;  // oldest first
  std::vector<LineageStep> lineage;                    // breadth first
  std::vector<PendingAdjudicationRow> pending;
  std::vector<ValidPiece> effective_valid_time;
};

struct ExplainMemoryResponse {
  BeliefProjection belief;
  std::vector<ExplainedClaim> claims;  // fold order
  std::string summary;
};

// Reads everything in one read session, as of the request's as-of time (or
// now): the belief exactly as query_memory answers it, and the standings
// from the same fold.
class ExplainMemoryUseCase {
 public:
  ExplainMemoryUseCase(EngineCalibration calibration, std::shared_ptr<PersistencePort> store,
                       std::shared_ptr<PendingAdjudicationPort> pending);  // may be null

  MemResult<ExplainMemoryResponse> execute_with_time(const ExplainMemoryRequest& request,
                                                     Timestamp now);

 private:
  MemResult<std::vector<ExplainedClaim>> explain_claims(PortSession& session,
                                                        const ExplainMemoryRequest& request,
                                                        FoldedLine line, Timestamp as_of);

  EngineCalibration calibration_;
  std::shared_ptr<PersistencePort> store_;
  std::shared_ptr<PendingAdjudicationPort> pending_;
};

}  // namespace vostrel
