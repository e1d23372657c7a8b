/*
 * Measures the two recall paths over a filled database opened as a reader. One path is full-text
 * matching through a single prepared statement. The other is brute-force cosine similarity over
 * embeddings held in memory. Opening, preparing, parsing the delimited parameters and loading
 * vectors all happen before the clock starts, so only the loop of ops is timed. Each path adds to
 * Measurement's checksum so its work has an observable result.
 */
#include "floor/recall.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "floor/connection.h"

namespace vostrel::bench {
namespace {

constexpr const char* kAgent = "agent-1";
constexpr std::size_t kTop = 10;

// The statement the engine's recall store runs for a query of words.
constexpr std::string_view kWordMatches =
    "SELECT c.claim_id, c.subject, c.predicate, -w.rank "
    "FROM claim_words w JOIN claim_word_docs d ON d.doc = w.rowid "
    "JOIN claims c ON c.claim_id = d.claim_id "
    "WHERE claim_words MATCH ?1 AND c.agent_id = ?2 AND (?3 IS NULL OR c.subject = ?3) "
    "ORDER BY w.rank, c.subject, c.predicate";

std::vector<std::string> split(const std::string& text, char separator) {
  // Empty parts are dropped, so "a  b" with two spaces gives {"a", "b"}, and a trailing separator
  // adds nothing.
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// "w1" OR "w2" ...: each word quoted, as the engine does.
std::string quoted(const std::string& query) {
  std::string out;
  // The query "red car" becomes "red" OR "car". An empty query gives an empty string.
  for (const std::string& word : split(query, ' ')) {
    if (!out.empty()) out += " OR ";
    out += '"' + word + '"';
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rows are stored back to back: row r occupies data[r*dimension, (r+1)*dimension). norms and seqs
// hold one entry per row, in seq order.
struct Vectors {
  std::size_t dimension = 0;
  std::vector<float> data;
  std::vector<float> norms;
  std::vector<std::int64_t> seqs;

  const float* row(std::size_t r) const { return data.data() + r * dimension; }
};

Vectors load_vectors(const Connection& connection) {
  Stmt stmt = connection.prepare(
      "SELECT seq, vector FROM claim_embeddings WHERE agent_id = ?1 ORDER BY seq");
  bind_text(stmt.get(), 1, kAgent);
  Vectors v;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 1));
    // The dimension comes from each blob's byte count, so a 1536-byte blob gives 384 floats. Each
    // norm is computed once here, so scan only divides.
    v.dimension = bytes / sizeof(float);
    const std::size_t at = v.data.size();
    v.data.resize(at + v.dimension);
    std::memcpy(v.data.data() + at, sqlite3_column_blob(stmt.get(), 1), bytes);
    float sum = 0.0f;
    for (std::size_t i = 0; i < v.dimension; ++i) sum += v.data[at + i] * v.data[at + i];
    v.norms.push_back(std::sqrt(sum));
    v.seqs.push_back(sqlite3_column_int64(stmt.get(), 0));
  }
  return v;
}

// The 10 most similar rows to row `q`; their sum of indices as a checksum.
std::uint64_t scan(const Vectors& v, std::size_t q, std::vector<std::pair<float, std::size_t>>& scores) {
  scores.clear();
  const float* query = v.row(q);
  const std::size_t rows = v.norms.size();
  for (std::size_t r = 0; r < rows; ++r) {
    const float* b = v.row(r);
    float dot = 0.0f;
    for (std::size_t i = 0; i < v.dimension; ++i) dot += query[i] * b[i];
    // The query row is also scored against itself, with a cosine of about 1, the largest value
    // possible.
    scores.emplace_back(dot / (v.norms[q] * v.norms[r]), r);
  }
  // With fewer than 10 rows, all rows are kept. partial_sort orders only that leading part, in
  // descending order.
  const std::size_t top = std::min(kTop, scores.size());
  std::partial_sort(scores.begin(), scores.begin() + top, scores.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  std::uint64_t sum = 0;
  // The checksum is the sum of the winning row indices, so rows 3, 7 and 9 give 19.
  for (std::size_t i = 0; i < top; ++i) sum += scores[i].second;
  return sum;
}

}  // namespace

Measurement recall_words(const WorkloadParams& params) {
  const Connection connection(params.db, /*reader=*/true);
  std::vector<std::string> queries;
  for (const std::string& q : split(params.words, '|')) queries.push_back(quoted(q));
  Stmt stmt = connection.prepare(kWordMatches);
  Measurement m;
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t op = 0; op < params.ops; ++op) {
    // Queries are taken in turn, so with 3 queries op 5 uses queries[2].
    const std::string& query = queries[static_cast<std::size_t>(op) % queries.size()];
    bind_text(stmt.get(), 1, query);
    bind_text(stmt.get(), 2, kAgent);
    // A null ?3 switches off the subject filter in kWordMatches.
    bind_null(stmt.get(), 3);
    m.checksum += read_rows(stmt.get(), connection.get(), [](sqlite3_stmt*) {});
  }
  m.seconds = seconds_since(start);
  m.ops = params.ops;
  return m;
}

Measurement recall_meaning(const WorkloadParams& params) {
  const Connection connection(params.db, /*reader=*/true);
  const Vectors v = load_vectors(connection);
  std::vector<std::size_t> queries;
  for (const std::string& seq : split(params.seqs, ',')) {
    // A seq that is not stored is skipped. If none are found, an empty Measurement is returned
    // without timing anything.
    const auto it = std::find(v.seqs.begin(), v.seqs.end(), std::stoll(seq));
    if (it != v.seqs.end()) queries.push_back(static_cast<std::size_t>(it - v.seqs.begin()));
  }
  if (queries.empty()) return Measurement{};
  std::vector<std::pair<float, std::size_t>> scores;
  // Reserving here means scan's emplace_back never reallocates inside the timed loop.
  scores.reserve(v.norms.size());
  Measurement m;
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t op = 0; op < params.ops; ++op)
    m.checksum += scan(v, queries[static_cast<std::size_t>(op) % queries.size()], scores);
  m.seconds = seconds_since(start);
  m.ops = params.ops;
  return m;
}

}  // namespace vostrel::bench
