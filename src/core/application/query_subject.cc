#include "core/application/query_subject.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/application/query_memory.h"
#include "core/application/sessions.h"
#include "types/provenance.h"

namespace vostrel {
namespace {

// A JSON string shows as its content; any other value as its compact JSON text
// (so a null value reads "null", not absent).
std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return write_json(value);
}

SubjectFactEntry make_entry(std::string predicate, const BeliefProjection& projection) {
  SubjectFactEntry entry;
  entry.predicate = std::move(predicate);
  entry.status = std::string(name_of(projection.status));
  const Belief* shown = nullptr;
  if (projection.primary) {
    shown = &*projection.primary;
    // Dates are shown only for a single answer, never for one of several alternatives.
    entry.valid_from_display =
        format_valid_time_endpoint(shown->valid_time.start, shown->valid_time.start_granularity);
    entry.valid_until_display =
        format_valid_time_endpoint(shown->valid_time.end, shown->valid_time.end_granularity);
  } else if (!projection.alternatives.empty()) {
    shown = &projection.alternatives.front();
  }
  if (!shown) {
    entry.provenance = "none";
    return entry;
  }
  entry.value = value_text(shown->fact.value);
  entry.provenance = std::string(provenance_label_to_str(shown->provenance));
  entry.claim_ref = shown->claim_ref.to_string();
  entry.conf = shown->confidence.value_confidence;
  return entry;
}

}  // namespace

QuerySubjectUseCase::QuerySubjectUseCase(EngineCalibration calibration,
                                         std::shared_ptr<PersistencePort> store)
    : calibration_(std::move(calibration)), store_(std::move(store)) {}

MemResult<QuerySubjectResponse> QuerySubjectUseCase::execute_with_time(
    const QuerySubjectRequest& request, Timestamp now) {
  // Every predicate is answered from the one snapshot the listing read.
  auto session = begin_read_session(*store_);
  if (!session) return std::unexpected(std::move(session.error()));
  auto predicates = store_->list_predicates_for_subject(**session, request.agent_id,
                                                        request.subject, request.as_of_tx_time);
  if (!predicates) return std::unexpected(MemError::persistence(std::move(predicates.error())));

  QueryMemoryUseCase query(calibration_, store_);
  QuerySubjectResponse entries;
  entries.reserve(predicates->size());
  for (std::string& predicate : *predicates) {
    const QueryMemoryRequest one{request.agent_id, request.subject, predicate, request.valid_at,
                                 request.as_of_tx_time};
    auto answer = query.execute_in(**session, one, now);
    if (!answer) return std::unexpected(std::move(answer.error()));
    entries.push_back(make_entry(std::move(predicate), answer->belief));
  }
  session->reset();
  // std::string compares as unsigned bytes, so "B" < "a" < "b".
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SubjectFactEntry& a, const SubjectFactEntry& b) {
                     return a.predicate < b.predicate;
                   });
  return entries;
}

}  // namespace vostrel
