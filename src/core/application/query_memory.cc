/*
 * Answers a query about one line. `read` folds the line as of the requested transaction time, and
 * `answer` projects that fold into a belief, marking it contested when needed. `execute_with_time`
 * opens and closes its own session. `execute_in` and `execute_folded_in` read in the caller's
 * session, so one caller can answer many lines from a single snapshot.
 */
#include "core/application/query_memory.h"

#include <algorithm>
#include <utility>

#include "core/application/sessions.h"
#include "core/engine/projection.h"

namespace vostrel {

QueryMemoryUseCase::QueryMemoryUseCase(EngineCalibration calibration,
                                       std::shared_ptr<PersistencePort> store)
    : calibration_(std::move(calibration)), store_(std::move(store)) {}

MemResult<QueryMemoryResponse> QueryMemoryUseCase::execute_with_time(
    const QueryMemoryRequest& request, Timestamp now) {
  auto session = begin_read_session(*store_);
  if (!session) return std::unexpected(std::move(session.error()));
  auto line = read(**session, request, now);
  // Answering reads nothing: the snapshot is given up first.
  session->reset();
  if (!line) return std::unexpected(std::move(line.error()));
  return answer(*line, now);
}

MemResult<QueryMemoryResponse> QueryMemoryUseCase::execute_in(PortSession& session,
                                                              const QueryMemoryRequest& request,
                                                              Timestamp now) {
  auto line = read(session, request, now);
  if (!line) return std::unexpected(std::move(line.error()));
  return answer(*line, now);
}

MemResult<FoldedLine> QueryMemoryUseCase::read(PortSession& session,
                                               const QueryMemoryRequest& request, Timestamp now) {
  // What the engine knew at `as_of` (or now); currency is still judged at now.
  const Timestamp as_of = request.as_of_tx_time.value_or(now);
  return read_folded_line(*store_, session, calibration_,
                          {request.agent_id, request.subject, request.predicate},
                          LineView{as_of, as_of, request.valid_at});
}

MemResult<QueryMemoryUseCase::Folded> QueryMemoryUseCase::execute_folded_in(
    PortSession& session, const QueryMemoryRequest& request, Timestamp now) {
  auto line = read(session, request, now);
  if (!line) return std::unexpected(std::move(line.error()));
  QueryMemoryResponse response = answer(*line, now);
  // The line is moved into the result only after `answer` has read it by reference.
  return Folded{std::move(response), std::move(*line)};
}

// A current claim whose latest decision is Contested marks the whole line.
QueryMemoryResponse QueryMemoryUseCase::answer(const FoldedLine& line, Timestamp now) const {
  const std::vector<const ClaimWithStatus*> current = line.fold.current();
  // One contested current claim is enough to set the flag. A line with no current claim is never
  // contested.
  const bool contested = std::any_of(current.begin(), current.end(), [](const ClaimWithStatus* c) {
    return c->latest_disposition == Disposition::Contested;
  });
  // The projection gets every ledger entry of the line together with the fold, `now` and the
  // contested flag.
  return QueryMemoryResponse{project(line.fold, line.entries, now, calibration_, contested)};
}

}  // namespace vostrel
