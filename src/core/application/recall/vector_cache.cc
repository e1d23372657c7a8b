#include "core/application/recall/vector_cache.h"

#include <cmath>
#include <unordered_map>

namespace vostrel {

struct VectorCache::Set {
  std::mutex mutex;
  std::uint32_t dimension = 0;     // 0 until the first row
  std::int64_t high_water = 0;     // the last seq read
  std::vector<float> data;         // row r at [r * dimension, (r + 1) * dimension)
  std::vector<double> norms;
  std::vector<ClaimRef> claims;
  std::vector<std::uint32_t> lines;  // index into line_names
  std::vector<std::pair<std::string, std::string>> line_names;
  std::unordered_map<std::string, std::uint32_t> line_index;  // subject '\0' predicate

  void reserve_for(std::size_t rows) {
    const std::size_t floats = rows * dimension;
    if (floats <= data.capacity()) return;
    // A quarter more than needed, so that catching up row by row stays
    // amortised without doubling the memory held.
    data.reserve(std::max(floats, data.capacity() + data.capacity() / 4));
  }

  std::uint32_t line_of(const std::string& subject, const std::string& predicate) {
    std::string key = subject;
    key += '\0';
    key += predicate;
    auto [it, inserted] =
        line_index.emplace(std::move(key), static_cast<std::uint32_t>(line_names.size()));
    if (inserted) line_names.emplace_back(subject, predicate);
    return it->second;
  }

  void add(StoredEmbedding&& row) {
    if (dimension == 0) dimension = static_cast<std::uint32_t>(row.vector.size());
    high_water = row.seq;
    // A row of another dimension (written by a program that does not keep
    // to one) cannot be compared: it is left out.
    if (row.vector.size() != dimension) return;
    reserve_for(claims.size() + 1);
    data.insert(data.end(), row.vector.begin(), row.vector.end());
    norms.push_back(norm_of(row.vector.data(), dimension));
    claims.push_back(row.claim_ref);
    lines.push_back(line_of(row.subject, row.predicate));
  }
};

double norm_of(const float* a, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(a[i]) * a[i];
  return std::sqrt(sum);
}

float cosine(const float* a, const float* b, std::size_t n, double norm_a, double norm_b) {
  if (norm_a == 0.0 || norm_b == 0.0) return 0.0f;
  float dot = 0.0f;
  for (std::size_t i = 0; i < n; ++i) dot += a[i] * b[i];
  // Numbers near the float range can overflow the product: then in double.
  if (!std::isfinite(dot)) {
    double wide = 0.0;
    for (std::size_t i = 0; i < n; ++i) wide += static_cast<double>(a[i]) * b[i];
    return static_cast<float>(wide / (norm_a * norm_b));
  }
  return static_cast<float>(dot / (norm_a * norm_b));
}

MemError embedding_length_mismatch(std::size_t given, std::uint32_t stored,
                                   const std::string& model) {
  return MemError::bad_request("embedding has " + std::to_string(given) +
                               " numbers, but the agent's embeddings of model \"" + model +
                               "\" have " + std::to_string(stored));
}

std::shared_ptr<VectorCache::Set> VectorCache::set_for(const AgentId& agent,
                                                       const std::string& model) {
  std::lock_guard lock(mutex_);
  auto& set = sets_[{agent, model}];
  if (!set) set = std::make_shared<Set>();
  return set;
}

MemResult<std::pair<std::vector<VectorScore>, std::shared_ptr<VectorCache::Set>>>
VectorCache::scan(RecallPort& port, PortSession& session, const AgentId& agent,
                  const std::string& model, const std::vector<float>& query,
                  const std::optional<std::string>& subject) {
  std::shared_ptr<Set> set = set_for(agent, model);
  std::lock_guard lock(set->mutex);
  // A failure part way leaves the rows read so far in the set, with the
  // high-water mark at the last of them: the next scan reads on from there.
  auto loaded = port.load_embeddings_since(session, agent, model, set->high_water,
                                           [&](StoredEmbedding&& row) { set->add(std::move(row)); });
  if (!loaded) return std::unexpected(MemError::persistence(std::move(loaded.error())));

  std::vector<VectorScore> scores;
  if (set->claims.empty()) return std::pair(std::move(scores), std::move(set));
  if (query.size() != set->dimension)
    return std::unexpected(embedding_length_mismatch(query.size(), set->dimension, model));

  const std::size_t n = set->dimension;
  const double query_norm = norm_of(query.data(), n);
  scores.reserve(set->claims.size());
  for (std::size_t r = 0; r < set->claims.size(); ++r) {
    if (subject && set->line_names[set->lines[r]].first != *subject) continue;
    scores.push_back({cosine(query.data(), set->data.data() + r * n, n, query_norm, set->norms[r]),
                      static_cast<std::uint32_t>(r)});
  }
  return std::pair(std::move(scores), std::move(set));
}

VectorRow VectorCache::row_of(Set& set, std::uint32_t row) {
  std::lock_guard lock(set.mutex);
  const auto& [subject, predicate] = set.line_names[set.lines[row]];
  return VectorRow{set.claims[row], subject, predicate};
}

}  // namespace vostrel
