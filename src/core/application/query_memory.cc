#include "core/application/query_memory.h"

#include <utility>
#include <vector>

#include "core/application/sessions.h"
#include "core/engine/projection.h"
#include "core/engine/truth_engine.h"

namespace vostrel {

// The line as the engine knew it at the query's as-of time, folded.
struct QueryMemoryUseCase::Loaded {
  FoldResult folded;
  std::vector<LedgerEntry> entries;
  bool contested = false;
};

QueryMemoryUseCase::QueryMemoryUseCase(EngineCalibration calibration,
                                       std::shared_ptr<PersistencePort> store)
    : calibration_(std::move(calibration)), store_(std::move(store)) {}

MemResult<QueryMemoryResponse> QueryMemoryUseCase::execute_with_time(
    const QueryMemoryRequest& request, Timestamp now) {
  auto session = begin_read_session(*store_);
  if (!session) return std::unexpected(std::move(session.error()));
  auto loaded = load(**session, request, now);
  // Projecting reads nothing: the snapshot is given up first.
  session->reset();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return project_loaded(*loaded, now);
}

MemResult<QueryMemoryResponse> QueryMemoryUseCase::execute_in(PortSession& session,
                                                              const QueryMemoryRequest& request,
                                                              Timestamp now) {
  auto loaded = load(session, request, now);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return project_loaded(*loaded, now);
}

MemResult<QueryMemoryUseCase::Folded> QueryMemoryUseCase::execute_folded_in(
    PortSession& session, const QueryMemoryRequest& request, Timestamp now) {
  auto loaded = load(session, request, now);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  QueryMemoryResponse response = project_loaded(*loaded, now);
  return Folded{std::move(response), std::move(loaded->folded), std::move(loaded->entries)};
}

MemResult<QueryMemoryUseCase::Loaded> QueryMemoryUseCase::load(PortSession& session,
                                                               const QueryMemoryRequest& request,
                                                               Timestamp now) {
  // What the engine knew at `as_of` (or now); currency is still judged at now.
  const Timestamp as_of = request.as_of_tx_time.value_or(now);
  const SubjectLineRef line{request.agent_id, request.subject, request.predicate};

  auto claims =
      store_->load_subject_line(session, line.agent_id, line.subject, line.predicate, as_of);
  if (!claims) return std::unexpected(MemError::persistence(std::move(claims.error())));

  std::vector<ClaimRef> refs;
  refs.reserve(claims->size());
  for (const Claim& c : *claims) refs.push_back(c.claim_ref);
  auto entries = store_->load_ledger_for_claims(session, line.agent_id, refs, as_of);
  if (!entries) return std::unexpected(MemError::persistence(std::move(entries.error())));

  const LatestDispositionMap latest = build_latest_disposition_map(*entries);
  // The claims are not needed past the fold: the projection reads only the
  // entries, and only to find review flags, whatever their order.
  auto folded = fold(std::move(*claims), FoldContext{*store_, session, calibration_}, line, as_of,
                     request.valid_at, latest);
  if (!folded) return std::unexpected(MemError::persistence(std::move(folded.error())));

  Loaded loaded{std::move(*folded), std::move(*entries), false};
  for (const ClaimWithStatus& c : loaded.folded.current) {
    auto it = latest.find(c.claim.claim_ref);
    if (it != latest.end() && it->second == Disposition::Contested) loaded.contested = true;
  }
  return loaded;
}

QueryMemoryResponse QueryMemoryUseCase::project_loaded(const Loaded& loaded, Timestamp now) const {
  return QueryMemoryResponse{
      project(loaded.folded, loaded.entries, now, calibration_, loaded.contested)};
}

}  // namespace vostrel
