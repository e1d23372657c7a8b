#include "core/application/query_memory.h"

#include <utility>
#include <vector>

#include "core/engine/projection.h"
#include "core/engine/truth_engine.h"

namespace vostrel {

QueryMemoryUseCase::QueryMemoryUseCase(EngineCalibration calibration,
                                       std::shared_ptr<PersistencePort> store)
    : calibration_(std::move(calibration)), store_(std::move(store)) {}

MemResult<QueryMemoryResponse> QueryMemoryUseCase::execute_with_time(
    const QueryMemoryRequest& request, Timestamp now) {
  // What the engine knew at `as_of` (or now); currency is still judged at now.
  const Timestamp as_of = request.as_of_tx_time.value_or(now);
  const SubjectLineRef line{request.agent_id, request.subject, request.predicate};

  auto claims = store_->load_subject_line(line.agent_id, line.subject, line.predicate, as_of);
  if (!claims) return std::unexpected(MemError::persistence(std::move(claims.error())));

  std::vector<ClaimRef> refs;
  refs.reserve(claims->size());
  for (const Claim& c : *claims) refs.push_back(c.claim_ref);
  auto entries = store_->load_ledger_for_claims(line.agent_id, refs, as_of);
  if (!entries) return std::unexpected(MemError::persistence(std::move(entries.error())));

  const LatestDispositionMap latest = build_latest_disposition_map(*entries);
  // The claims are not needed past the fold: the projection reads only the
  // entries, and only to find review flags, whatever their order.
  auto folded = fold(std::move(*claims), FoldContext{*store_, calibration_}, line, as_of,
                     request.valid_at, latest);
  if (!folded) return std::unexpected(MemError::persistence(std::move(folded.error())));

  bool contested = false;
  for (const ClaimWithStatus& c : folded->current) {
    auto it = latest.find(c.claim.claim_ref);
    if (it != latest.end() && it->second == Disposition::Contested) contested = true;
  }
  return QueryMemoryResponse{
      project(*folded, *entries, now, calibration_, contested)};
}

}  // namespace vostrel
