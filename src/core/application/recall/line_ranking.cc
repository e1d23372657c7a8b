/*
 * Decides whether a matched claim is still live and turns streams of claim matches into line
 * rankings. LineJudge folds a line through query_memory the first time it sees it, then caches the
 * belief and the claim refs that are current for it. LineRanking pulls matches from a MatchSource,
 * skipping lines it has already yielded and matches whose claim is no longer current. There are
 * two sources: a thin wrapper over the store's word cursor and a heap over vector scores that
 * reads rows back from the cache set.
 */
#include "core/application/recall/line_ranking.h"

#include <algorithm>

namespace vostrel {

LineJudge::LineJudge(QueryMemoryUseCase& query, PortSession& session,
                     const RecallRequest& request, Timestamp now)
    : query_(query), session_(session), request_(request), now_(now) {}

// On a cache miss the line is folded once, at the request's valid time and transaction time; a
// failed fold caches nothing, so a later call tries again.
MemResult<bool> LineJudge::is_current(const LineKey& line, const ClaimRef& claim) {
  auto it = judged_.find(line);
  if (it == judged_.end()) {
    const QueryMemoryRequest query{request_.agent_id, line.first, line.second, request_.valid_at,
                                   request_.as_of_tx_time};
    auto answer = query_.execute_in(session_, query, now_);
    if (!answer) return std::unexpected(std::move(answer.error()));
    Judged judged{std::move(answer->belief), {}};
    // The current claims are the primary plus every alternative, so a line with no primary still
    // counts its alternatives.
    if (judged.belief.primary) judged.current.push_back(judged.belief.primary->claim_ref);
    for (const Belief& b : judged.belief.alternatives) judged.current.push_back(b.claim_ref);
    it = judged_.emplace(line, std::move(judged)).first;
  }
  const auto& current = it->second.current;
  return std::find(current.begin(), current.end(), claim) != current.end();
}

const BeliefProjection& LineJudge::belief(const LineKey& line) const {
  return judged_.at(line).belief;
}

MemResult<std::optional<RankedLine>> LineRanking::next() {
  for (;;) {
    auto match = matches_->next();
    if (!match) return std::unexpected(std::move(match.error()));
    if (!*match) return std::optional<RankedLine>();
    MatchSource::Match& m = **match;
    // A line already yielded is skipped without asking the judge, so its later, weaker matches
    // never appear again.
    if (reached_.contains(m.line)) continue;
    auto current = judge_.is_current(m.line, m.claim_ref);
    if (!current) return std::unexpected(std::move(current.error()));
    // A stale match is dropped, but the line stays open: a later match of one of its current
    // claims can still yield it.
    if (!*current) continue;
    reached_.emplace(m.line, true);
    return std::optional<RankedLine>(RankedLine{std::move(m.line), m.claim_ref, m.score});
  }
}

namespace {

class WordMatches final : public MatchSource {
 public:
  explicit WordMatches(std::unique_ptr<WordMatchCursor> cursor) : cursor_(std::move(cursor)) {}
  MemResult<std::optional<Match>> next() override {
    auto match = cursor_->next();
    // Cursor failures are wrapped as persistence errors here, so every source reports errors of
    // the same kind.
    if (!match) return std::unexpected(MemError::persistence(std::move(match.error())));
    if (!*match) return std::optional<Match>();
    WordMatch& w = **match;
    return std::optional<Match>(
        Match{{std::move(w.subject), std::move(w.predicate)}, w.claim_ref, w.score});
  }

 private:
  std::unique_ptr<WordMatchCursor> cursor_;
};

// A heap over the scores: building it is linear, and each match taken costs
// a logarithm, so a recall that stops early never sorts them all.
class VectorMatches final : public MatchSource {
 public:
  VectorMatches(std::vector<VectorScore> scores, std::shared_ptr<VectorCache::Set> set)
      : scores_(std::move(scores)), set_(std::move(set)) {
    // Building the heap costs linear time; each next() then costs a logarithm.
    std::make_heap(scores_.begin(), scores_.end(), worse);
  }
  MemResult<std::optional<Match>> next() override {
    if (scores_.empty()) return std::optional<Match>();
    std::pop_heap(scores_.begin(), scores_.end(), worse);
    // The heap top is the highest score, and on a tie the lowest row: for 0.9 at row 5 and 0.9 at
    // row 2, row 2 comes out first.
    const VectorScore best = scores_.back();
    scores_.pop_back();
    // row_of takes the set's own lock on every lookup, because a concurrent scan may be appending
    // rows to the set.
    VectorRow row = VectorCache::row_of(*set_, best.row);
    return std::optional<Match>(Match{{std::move(row.subject), std::move(row.predicate)},
                                      row.claim_ref, static_cast<double>(best.score)});
  }

 private:
  static bool worse(const VectorScore& a, const VectorScore& b) {
    return a.score != b.score ? a.score < b.score : a.row > b.row;
  }
  std::vector<VectorScore> scores_;
  std::shared_ptr<VectorCache::Set> set_;
};

}  // namespace

std::unique_ptr<MatchSource> word_match_source(std::unique_ptr<WordMatchCursor> cursor) {
  return std::make_unique<WordMatches>(std::move(cursor));
}

std::unique_ptr<MatchSource> vector_match_source(std::vector<VectorScore> scores,
                                                 std::shared_ptr<VectorCache::Set> set) {
  return std::make_unique<VectorMatches>(std::move(scores), std::move(set));
}

}  // namespace vostrel
