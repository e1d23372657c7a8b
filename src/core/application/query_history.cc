#include "core/application/query_history.h"

#include <unordered_set>
#include <utility>

#include "core/application/sessions.h"
#include "core/engine/truth_engine.h"
#include "core/engine/valid_time_helpers.h"
#include "types/provenance.h"

namespace vostrel {

std::vector<std::optional<Timestamp>> compute_effective_windows(
    const std::vector<Claim>& timeline, const EngineCalibration& calibration) {
  std::vector<std::optional<Timestamp>> ends(timeline.size());
  for (std::size_t i = 0; i + 1 < timeline.size(); ++i) {
    ends[i] = effective_instant(timeline[i + 1], calibration.valid_time_confidence_threshold);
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
  const SubjectLineRef line{request.agent_id, request.subject, request.predicate};
  auto session = begin_read_session(*store_);
  if (!session) return std::unexpected(std::move(session.error()));
  auto claims = store_->load_subject_line(**session, line.agent_id, line.subject, line.predicate,
                                          std::nullopt);
  if (!claims) return std::unexpected(MemError::persistence(std::move(claims.error())));
  if (claims->empty()) return QueryHistoryResponse{};

  std::vector<ClaimRef> refs;
  refs.reserve(claims->size());
  for (const Claim& c : *claims) refs.push_back(c.claim_ref);
  auto entries = store_->load_ledger_for_claims(**session, line.agent_id, refs, std::nullopt);
  if (!entries) return std::unexpected(MemError::persistence(std::move(entries.error())));

  auto folded = fold(*claims, FoldContext{*store_, **session, calibration_}, line, now,
                     std::nullopt, build_latest_disposition_map(*entries));
  // Building the timeline reads nothing: the snapshot is given up first.
  session->reset();
  if (!folded) return std::unexpected(MemError::persistence(std::move(folded.error())));
  std::unordered_set<ClaimRef> current;
  for (const ClaimWithStatus& c : folded->current) current.insert(c.claim.claim_ref);

  // Every claim, live or not, in fold order; each one holds until the next takes over.
  std::vector<Claim> timeline = std::move(*claims);
  sort_in_fold_order(timeline, calibration_.valid_time_confidence_threshold);
  const std::vector<std::optional<Timestamp>> ends =
      compute_effective_windows(timeline, calibration_);

  QueryHistoryResponse response;
  response.entries.reserve(timeline.size());
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    Claim& c = timeline[i];
    response.entries.push_back(HistoryEntry{
        .claim_ref = c.claim_ref,
        .value = std::move(c.fact.value),
        .valid_from = c.valid_time.start,
        .valid_until = ends[i],
        .status = current.contains(c.claim_ref) ? HistoryEntryStatus::Current
                                                : HistoryEntryStatus::Superseded,
        .provenance = format_provenance(c.provenance),
        .value_confidence = c.confidence.value_confidence,
    });
  }
  return response;
}

}  // namespace vostrel
