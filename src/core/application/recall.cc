/*
 * Runs a recall inside one read session. The request's words and its embedding each become a
 * LineRanking, and both rankings share one LineJudge, so each line is folded only once however
 * many rankings reach it. With both present, the two rankings are fused by reciprocal rank; with
 * one, that ranking alone is cut to k. Each hit carries the belief the judge cached for its line.
 */
#include "core/application/recall.h"

#include <optional>
#include <utility>

#include "core/application/query_memory.h"
#include "core/application/recall/line_ranking.h"
#include "core/application/recall/top_lines.h"
#include "core/application/recall/words.h"
#include "core/application/sessions.h"

namespace vostrel {

RecallUseCase::RecallUseCase(EngineCalibration calibration,
                             std::shared_ptr<PersistencePort> store,
                             std::shared_ptr<RecallPort> recall,
                             std::shared_ptr<VectorCache> vectors)
    : calibration_(std::move(calibration)),
      store_(std::move(store)),
      recall_(std::move(recall)),
      vectors_(std::move(vectors)) {}

MemResult<RecallResponse> RecallUseCase::execute_with_time(const RecallRequest& request,
                                                           Timestamp now) {
  // Every read in execute_in goes through this one session; if opening it fails, the error is
  // passed on unchanged.
  auto session = begin_read_session(*store_);
  if (!session) return std::unexpected(std::move(session.error()));
  return execute_in(**session, request, now);
}

MemResult<RecallResponse> RecallUseCase::execute_in(PortSession& session,
                                                    const RecallRequest& request, Timestamp now) {
  // The binding refuses these requests before they get here.
  if (!request.text && !request.embedding)
    return std::unexpected(MemError::bad_request("recall needs text or embedding"));
  // A k of zero returns an empty response before the recall port is checked, so even an engine
  // without recall answers it.
  if (request.k == 0) return RecallResponse{};
  // Finding nothing would read as "no such belief": refuse instead.
  if (!recall_) return std::unexpected(MemError::bad_request("this engine does not answer recall"));

  QueryMemoryUseCase query(calibration_, store_);
  // The judge holds query, session, request and now by reference, so it must not outlive this
  // call; both rankings borrow the same judge.
  LineJudge judge(query, session, request, now);

  std::optional<LineRanking> words;
  if (request.text) {
    auto cursor =
        recall_->word_matches(session, request.agent_id, words_of(*request.text), request.subject);
    if (!cursor) return std::unexpected(MemError::persistence(std::move(cursor.error())));
    words.emplace(word_match_source(std::move(*cursor)), judge);
  }
  std::optional<LineRanking> meaning;
  if (request.embedding) {
    // The scan hands back the scores and the set their rows index; the match source keeps the set
    // alive for the row lookups made while ranking.
    auto scanned = vectors_->scan(*recall_, session, request.agent_id, request.embedding->model,
                                  request.embedding->vector, request.subject);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    meaning.emplace(vector_match_source(std::move(scanned->first), std::move(scanned->second)),
                    judge);
  }

  // Reaching here means text or an embedding was given, so when words is empty, meaning holds a
  // ranking.
  auto best = words && meaning ? top_fused_lines(*words, *meaning, request.k)
                               : top_lines(words ? *words : *meaning, request.k);
  if (!best) return std::unexpected(std::move(best.error()));
  RecallResponse response;
  response.hits.reserve(best->size());
  for (RankedLine& line : *best) {
    // Every line a ranking yields has passed is_current, so the judge has cached its belief and
    // the lookup finds it.
    const BeliefProjection& belief = judge.belief(line.line);
    response.hits.push_back(RecallHit{std::move(line.line.first), std::move(line.line.second),
                                      line.score, line.claim_ref, belief});
  }
  return response;
}

}  // namespace vostrel
