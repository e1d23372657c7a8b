/*
 * Builds a line's history. It reads and folds the whole stored line at `now` with no as-of cutoff.
 * It then lists every claim in fold order with its value, valid start, an end taken from the
 * following claim, a current or superseded status, provenance text and value confidence.
 */
#include "core/application/query_history.h"

#include <utility>

#include "core/application/line_reading.h"
#include "core/application/sessions.h"
#include "core/engine/valid_time_helpers.h"
#include "types/provenance.h"

namespace vostrel {

std::vector<std::optional<Timestamp>> compute_effective_windows(
    const std::vector<ClaimWithStatus>& timeline, const EngineCalibration& calibration) {
  std::vector<std::optional<Timestamp>> ends(timeline.size());
  // Writing the test as `i + 1 < size` keeps it from underflowing on an empty timeline, and the
  // last end stays none. With three claims, ends[0] is claim 1's effective instant, ends[1] is
  // claim 2's, and ends[2] is none.
  for (std::size_t i = 0; i + 1 < timeline.size(); ++i) {
    ends[i] =
        effective_instant(timeline[i + 1].claim, calibration.valid_time_confidence_threshold);
  }
  return ends;
}

std::string format_provenance(const ProvenanceLabel& label) {
  return std::string(provenance_label_to_str(label));
}

QueryHistoryUseCase::QueryHistoryUseCase(EngineCalibration calibration,
                                         std::shared_ptr<PersistencePort> store)
    : calibration_(std::move(calibration)), store_(std::move(store)) {}

MemResult<QueryHistoryResponse> QueryHistoryUseCase::execute_with_time(
    const QueryHistoryRequest& request, Timestamp now) {
  auto session = begin_read_session(*store_);
  if (!session) return std::unexpected(std::move(session.error()));
  auto line = read_folded_line(*store_, **session, calibration_,
                               {request.agent_id, request.subject, request.predicate},
                               LineView{std::nullopt, now, std::nullopt});
  // Building the timeline reads nothing: the snapshot is given up first.
  session->reset();
  // The error is checked only after the reset, so the session is given up on both paths.
  if (!line) return std::unexpected(std::move(line.error()));

  // Taken by non-const reference so that each claim's value can be moved into its entry. The
  // folded line is not used again.
  std::vector<ClaimWithStatus>& timeline = line->fold.claims;
  const std::vector<std::optional<Timestamp>> ends =
      compute_effective_windows(timeline, calibration_);
  QueryHistoryResponse response;
  response.entries.reserve(timeline.size());
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    Claim& c = timeline[i].claim;
    // `valid_until` comes from the next claim's effective instant, not from this claim's own
    // valid-time end.
    response.entries.push_back(HistoryEntry{
        .claim_ref = c.claim_ref,
        .value = std::move(c.fact.value),
        .valid_from = c.valid_time.start,
        .valid_until = ends[i],
        .status = timeline[i].is_current ? HistoryEntryStatus::Current
                                         : HistoryEntryStatus::Superseded,
        .provenance = format_provenance(c.provenance),
        .value_confidence = c.confidence.value_confidence,
    });
  }
  return response;
}

}  // namespace vostrel
