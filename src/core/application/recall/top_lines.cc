#include "core/application/recall/top_lines.h"

#include <algorithm>
#include <array>
#include <map>

namespace vostrel {

namespace {

constexpr double kRankOffset = 60.0;

bool better(const RankedLine& a, const RankedLine& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.line < b.line;
}

void keep_best(std::vector<RankedLine>& lines, std::size_t k) {
  std::sort(lines.begin(), lines.end(), better);
  if (lines.size() > k) lines.resize(k);
}

double share(std::size_t rank) { return 1.0 / (kRankOffset + static_cast<double>(rank)); }

// A line as far as the two walks have reached it.
struct Partial {
  std::array<std::size_t, 2> rank{0, 0};  // 0: not reached by that ranking yet
  std::array<ClaimRef, 2> claim{};
};

// The two walks of a fused recall and what they have reached.
class FusedWalk {
 public:
  FusedWalk(LineRanking& words, LineRanking& meaning) : rankings_{&words, &meaning} {}

  // Takes one more line from each ranking not yet exhausted.
  MemResult<void> step() {
    for (std::size_t r = 0; r < 2; ++r) {
      if (done_[r]) continue;
      auto next = rankings_[r]->next();
      if (!next) return std::unexpected(std::move(next.error()));
      if (!*next) {
        done_[r] = true;
        continue;
      }
      Partial& p = reached_[(*next)->line];
      p.rank[r] = ++depth_[r];
      p.claim[r] = (*next)->claim_ref;
    }
    return {};
  }

  bool exhausted() const { return done_[0] && done_[1]; }

  // The most a line could still gain from ranking r, where it is not reached.
  double open_share(std::size_t r) const { return done_[r] ? 0.0 : share(depth_[r] + 1); }

  double known(const Partial& p) const {
    double sum = 0.0;
    for (std::size_t r = 0; r < 2; ++r)
      if (p.rank[r] != 0) sum += share(p.rank[r]);
    return sum;
  }
  double bound(const Partial& p) const {
    double sum = known(p);
    for (std::size_t r = 0; r < 2; ++r)
      if (p.rank[r] == 0) sum += open_share(r);
    return sum;
  }

  // The k best by what is known; settled once each of them is known in full
  // and every other line, reached or not, stays below the k-th.
  bool settled(std::vector<RankedLine>& best, std::size_t k) const {
    best.clear();
    for (const auto& [line, p] : reached_) best.push_back(hit(line, p));
    keep_best(best, k);
    if (exhausted()) return true;
    if (best.size() < k) return false;
    const double kth = best.back().score;
    if (open_share(0) + open_share(1) >= kth) return false;
    for (const auto& [line, p] : reached_) {
      const bool kept = std::any_of(best.begin(), best.end(),
                                    [&](const RankedLine& b) { return b.line == line; });
      if (kept ? bound(p) != known(p) : bound(p) >= kth) return false;
    }
    return true;
  }

 private:
  RankedLine hit(const LineKey& line, const Partial& p) const {
    const bool words_lead = p.rank[0] != 0 && (p.rank[1] == 0 || p.rank[0] <= p.rank[1]);
    return RankedLine{line, p.claim[words_lead ? 0 : 1], known(p)};
  }

  std::array<LineRanking*, 2> rankings_;
  std::array<bool, 2> done_{false, false};
  std::array<std::size_t, 2> depth_{0, 0};
  std::map<LineKey, Partial> reached_;
};

}  // namespace

MemResult<std::vector<RankedLine>> top_lines(LineRanking& ranking, std::size_t k) {
  std::vector<RankedLine> lines;
  for (;;) {
    auto next = ranking.next();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) break;
    // Past the k-th, only a line that ties with it can still take a place.
    if (lines.size() >= k && (*next)->score < lines[k - 1].score) break;
    lines.push_back(std::move(**next));
  }
  keep_best(lines, k);
  return lines;
}

MemResult<std::vector<RankedLine>> top_fused_lines(LineRanking& words, LineRanking& meaning,
                                                   std::size_t k) {
  FusedWalk walk(words, meaning);
  std::vector<RankedLine> best;
  do {
    if (auto stepped = walk.step(); !stepped) return std::unexpected(std::move(stepped.error()));
  } while (!walk.settled(best, k));
  return best;
}

}  // namespace vostrel
