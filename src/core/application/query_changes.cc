/*
 * Finds the lines with something recorded in a transaction-time window. Each line is answered by
 * query memory as of the window's start and again as of its end, all in one shared read session.
 * Only the lines whose two answers classify as a change are kept.
 */
#include "core/application/query_changes.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/application/query_memory.h"
#include "core/application/sessions.h"
#include "core/engine/belief_change.h"

namespace vostrel {

QueryChangesUseCase::QueryChangesUseCase(EngineCalibration calibration,
                                         std::shared_ptr<PersistencePort> store)
    : calibration_(std::move(calibration)), store_(std::move(store)) {}

MemResult<QueryChangesResponse> QueryChangesUseCase::execute_with_time(
    const QueryChangesRequest& request, Timestamp now) {
  const Timestamp since = request.since_tx_time;
  // With no end given the window closes at `now`. Equal ends pass the check below.
  const Timestamp until = request.until_tx_time.value_or(now);
  if (until < since)
    return std::unexpected(MemError::bad_request("since_tx_time must not lie after until_tx_time"));

  auto session = begin_read_session(*store_);
  if (!session) return std::unexpected(std::move(session.error()));
  auto lines =
      store_->lines_recorded_between(**session, request.agent_id, since, until, request.subject);
  if (!lines) return std::unexpected(MemError::persistence(std::move(lines.error())));
  // Sorted so the changes come out in the lines' own order, whatever order the store returned them
  // in.
  std::sort(lines->begin(), lines->end());

  QueryMemoryUseCase query_memory(calibration_, store_);
  QueryChangesResponse response;
  for (auto& [subject, predicate] : *lines) {
    // Both requests pass the same `now` and valid time and differ only in their as-of time. Any
    // difference between them therefore comes from what was stored between `since` and `until`.
    QueryMemoryRequest at_since{request.agent_id, subject, predicate, request.valid_at, since};
    auto before = query_memory.execute_in(**session, at_since, now);
    if (!before) return std::unexpected(std::move(before.error()));
    QueryMemoryRequest at_until{request.agent_id, subject, predicate, request.valid_at, until};
    auto after = query_memory.execute_in(**session, at_until, now);
    if (!after) return std::unexpected(std::move(after.error()));
    const auto kind = classify_change(before->belief, after->belief);
    // When `classify_change` finds no change between the two beliefs, the line is left out of the
    // response.
    if (!kind) continue;
    // The subject and predicate strings are moved out of `lines`, which is not read again.
    response.changes.push_back(BeliefChange{std::move(subject), std::move(predicate), *kind,
                                            std::move(before->belief), std::move(after->belief)});
  }
  return response;
}

}  // namespace vostrel
