#pragma once

// Rankings of lines for one recall. A ranking walks its matches (claims,
// best first) and yields a line at the first of its matches that is among
// the line's current beliefs at the recall's times: the primary or an
// alternative of the projection query_memory gives for the line. Each line is
// folded once per recall, whichever ranking reaches it first.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/application/dto.h"
#include "core/application/query_memory.h"
#include "core/application/recall/vector_cache.h"
#include "core/error.h"
#include "core/ports/recall.h"

namespace vostrel {

using LineKey = std::pair<std::string, std::string>;  // (subject, predicate)

// A line reached by a ranking: the match that made it a hit, and its score.
struct RankedLine {
  LineKey line;
  ClaimRef claim_ref;
  double score = 0.0;
};

// What query_memory answers for each line a recall touches, at the recall's
// times, read in the recall's session.
class LineJudge {
 public:
  LineJudge(QueryMemoryUseCase& query, PortSession& session, const RecallRequest& request,
            Timestamp now);

  // Whether `claim` is among the line's current beliefs.
  MemResult<bool> is_current(const LineKey& line, const ClaimRef& claim);
  // The line's belief, once is_current has judged it.
  const BeliefProjection& belief(const LineKey& line) const;

 private:
  struct Judged {
    BeliefProjection belief;
    std::vector<ClaimRef> current;
  };
  QueryMemoryUseCase& query_;
  PortSession& session_;
  const RecallRequest& request_;
  Timestamp now_;
  std::map<LineKey, Judged> judged_;
};

// A ranking's matches, best first.
class MatchSource {
 public:
  struct Match {
    LineKey line;
    ClaimRef claim_ref;
    double score = 0.0;
  };
  virtual ~MatchSource() = default;
  virtual MemResult<std::optional<Match>> next() = 0;
};

// Lines in the order of their first current match, each once.
class LineRanking {
 public:
  LineRanking(std::unique_ptr<MatchSource> matches, LineJudge& judge)
      : matches_(std::move(matches)), judge_(judge) {}
  // The next line; nullopt once the matches are exhausted.
  MemResult<std::optional<RankedLine>> next();

 private:
  std::unique_ptr<MatchSource> matches_;
  LineJudge& judge_;
  std::map<LineKey, bool> reached_;  // lines already yielded
};

// Matches by words, from the store's cursor (BM25, best first).
std::unique_ptr<MatchSource> word_match_source(std::unique_ptr<WordMatchCursor> cursor);
// Matches by meaning: every scored vector, most similar first (ties by row,
// that is by commit order).
std::unique_ptr<MatchSource> vector_match_source(std::vector<VectorScore> scores,
                                                 std::shared_ptr<VectorCache::Set> set);

}  // namespace vostrel
