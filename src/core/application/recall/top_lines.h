#pragma once

// The k best lines of a recall, best first, ties by subject then predicate
// (byte order).

#include <cstddef>
#include <vector>

#include "core/application/recall/line_ranking.h"

namespace vostrel {

// Of one ranking, scored by their matches.
MemResult<std::vector<RankedLine>> top_lines(LineRanking& ranking, std::size_t k);

// Of two rankings fused by reciprocal rank: a line scores the sum, over the
// rankings that reach it, of 1 / (60 + its rank there), ranks counted from 1.
// Its claim is the match of the ranking where it ranks better (words on a
// tie). The rankings are walked together only until no line they have not
// both reached could still take one of the k places.
MemResult<std::vector<RankedLine>> top_fused_lines(LineRanking& words, LineRanking& meaning,
                                                   std::size_t k);

}  // namespace vostrel
