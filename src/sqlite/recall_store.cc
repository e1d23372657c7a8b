/*
 * Serves recall on SQLite in three ways: appending a claim's embedding, streaming the embeddings
 * committed after a given seq, and opening a ranked cursor over full-text word matches. Each
 * public method runs its statements through with_connection on the shared ConnectionSet, and
 * to_port turns a SqliteStoreError into a port result. embedding_from_row and word_match_from_row
 * turn result rows into records. The word cursor keeps its prepared statement together with the
 * texts bound to it, so a row is stepped only when next is called.
 */
#include "sqlite/recall_store.h"

#include <bit>
#include <cstring>
#include <utility>

#include "sqlite/row_mapping.h"
#include "sqlite/store_support.h"
#include "support/try.h"

namespace vostrel {

namespace {

// Vectors go in and out as the raw bytes of the float array, through as_bytes and memcpy, so the
// stored layout is the host's own; this check keeps that layout little-endian float32.
static_assert(std::endian::native == std::endian::little,
              "embeddings are stored as little-endian float32");

// Inserts only when the agent's embeddings of the model (if any) have the
// same length; a row is returned when it did.
constexpr std::string_view kInsertEmbedding =
    "INSERT INTO claim_embeddings (claim_id, agent_id, model, dimension, vector) "
    "SELECT ?1, ?2, ?3, ?4, ?5 WHERE coalesce((SELECT dimension FROM claim_embeddings "
    "WHERE agent_id = ?2 AND model = ?3 LIMIT 1), ?4) = ?4 RETURNING seq";

// Runs only after an insert was refused, to report the length already stored for this agent and
// model.
constexpr std::string_view kEmbeddingDimension =
    "SELECT dimension FROM claim_embeddings WHERE agent_id = ?1 AND model = ?2 LIMIT 1";

// Rows come in seq order, joined to claims for subject and predicate; passing the largest seq
// already loaded returns only the rows committed after it.
constexpr std::string_view kEmbeddingsSince =
    "SELECT e.seq, e.claim_id, c.subject, c.predicate, e.vector "
    "FROM claim_embeddings e JOIN claims c ON c.claim_id = e.claim_id "
    "WHERE e.agent_id = ?1 AND e.model = ?2 AND e.seq > ?3 ORDER BY e.seq";

// ?1: the quoted words; ?2: the agent; ?3: the subject or NULL for any. Ties
// by line, so that a ranking is the same on every run.
constexpr std::string_view kWordMatches =
    "SELECT c.claim_id, c.subject, c.predicate, -w.rank "
    "FROM claim_words w JOIN claim_word_docs d ON d.doc = w.rowid "
    "JOIN claims c ON c.claim_id = d.claim_id "
    "WHERE claim_words MATCH ?1 AND c.agent_id = ?2 AND (?3 IS NULL OR c.subject = ?3) "
    "ORDER BY w.rank, c.subject, c.predicate";

// "w1" OR "w2" ...: each word a plain term. A word holding a double quote has
// it doubled, the full-text syntax's only escape inside a quoted term.
std::string quoted_terms(const std::vector<std::string>& words) {
  // Example: words {ab, c"d} give "ab" OR "c""d". No words give an empty query, which word_matches
  // never builds because it returns NoWordMatches first.
  std::string query;
  for (const std::string& word : words) {
    // The separator goes only between terms, never before the first.
    if (!query.empty()) query += " OR ";
    query += '"';
    for (char ch : word) {
      // Appends one extra quote before the word's own quote, so each quote inside a term is
      // doubled.
      if (ch == '"') query += '"';
      query += ch;
    }
    query += '"';
  }
  return query;
}

// Column order follows kEmbeddingsSince: seq, claim_id, subject, predicate, vector.
Result<StoredEmbedding, SqliteStoreError> embedding_from_row(const Statement& row) {
  StoredEmbedding out;
  VOSTREL_TRY_ASSIGN(out.seq, row.column_int64(0));
  VOSTREL_TRY_ASSIGN(out.claim_ref, uuid_column(row, 1, "claim_id UUID"));
  VOSTREL_TRY_ASSIGN(out.subject, row.column_text(2));
  VOSTREL_TRY_ASSIGN(out.predicate, row.column_text(3));
  VOSTREL_TRY_ASSIGN(auto bytes, row.column_blob_view(4));
  // A blob whose length is not a whole number of floats is a row mapping failure. For example, 12
  // bytes become 3 floats, but 10 bytes fail. An empty blob gives an empty vector.
  if (bytes.size() % sizeof(float) != 0)
    return std::unexpected(SqliteStoreError::row_mapping("vector: not a float32 array"));
  out.vector.resize(bytes.size() / sizeof(float));
  std::memcpy(out.vector.data(), bytes.data(), bytes.size());
  return out;
}

Result<WordMatch, SqliteStoreError> word_match_from_row(const Statement& row) {
  WordMatch out;
  VOSTREL_TRY_ASSIGN(out.claim_ref, uuid_column(row, 0, "claim_id UUID"));
  VOSTREL_TRY_ASSIGN(out.subject, row.column_text(1));
  VOSTREL_TRY_ASSIGN(out.predicate, row.column_text(2));
  // Column 3 is the negated full-text rank, so a better match has a larger score. Rows still
  // arrive best first because the query orders by the rank itself, ascending.
  VOSTREL_TRY_ASSIGN(out.score, row.column_double(3));
  return out;
}

// Returned when no words are given; its first next already reports the end, and no connection is
// touched.
class NoWordMatches final : public WordMatchCursor {
 public:
  PortResult<std::optional<WordMatch>> next() override { return std::optional<WordMatch>(); }
};

// Owns the texts its statement borrows.
class SqliteWordMatches final : public WordMatchCursor {
 public:
  // Holds its own copies of the texts, because start binds them borrowed and the statement reads
  // them on every step.
  SqliteWordMatches(std::string query, AgentId agent, std::optional<std::string> subject)
      : query_(std::move(query)), agent_(std::move(agent)), subject_(std::move(subject)) {}

  // Must succeed before the first next: read_next uses stmt_ without checking that it holds a
  // statement. If prepare fails, stmt_ stays empty.
  Result<void, SqliteStoreError> start(Connection& connection) {
    VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(kWordMatches));
    stmt.bind_borrowed_text(1, query_);
    stmt.bind_borrowed_text(2, agent_);
    // A NULL third parameter makes the query's subject test accept every subject.
    if (subject_) stmt.bind_borrowed_text(3, *subject_);
    else stmt.bind_null(3);
    stmt_.emplace(std::move(stmt));
    return {};
  }

  PortResult<std::optional<WordMatch>> next() override {
    return to_port(read_next());
  }

 private:
  // Each call steps once; when the rows run out it returns an empty optional rather than an error.
  Result<std::optional<WordMatch>, SqliteStoreError> read_next() {
    VOSTREL_TRY_ASSIGN(bool row, stmt_->step());
    if (!row) return std::optional<WordMatch>();
    VOSTREL_TRY_ASSIGN(auto match, word_match_from_row(*stmt_));
    return std::optional<WordMatch>(std::move(match));
  }

  std::string query_;
  AgentId agent_;
  std::optional<std::string> subject_;
  // Declared after the texts it borrows, so it is destroyed before them, since members are
  // destroyed in reverse order.
  std::optional<Statement> stmt_;
};

}  // namespace

SqliteRecallStore::SqliteRecallStore(std::shared_ptr<ConnectionSet> connections)
    : connections_(std::move(connections)) {}

// Returns an empty optional when the row went in, or the stored length when it was refused. For
// example, if 384 is stored and a vector has 768 floats, coalesce(384, 768) is not 768, so no row
// is inserted and 384 is returned. A model's first vector for an agent compares coalesce(NULL, n)
// = n and is inserted.
PortResult<std::optional<std::uint32_t>> SqliteRecallStore::append_embedding(
    PortTxn& txn, const ClaimRef& claim, std::string_view model,
    const std::vector<float>& vector) {
  using Out = std::optional<std::uint32_t>;
  // Kept in a local so the borrowed text bound below stays alive while the statement runs.
  const auto claim_text = claim.text();
  return to_port(with_connection(
      txn, *connections_, [&](Connection& connection) -> Result<Out, SqliteStoreError> {
        VOSTREL_TRY_ASSIGN(auto insert, connection.prepare(kInsertEmbedding));
        insert.bind_borrowed_text(1, claim_text.view());
        insert.bind_borrowed_text(2, txn.agent_id());
        insert.bind_borrowed_text(3, model);
        // The dimension is the number of floats, not the number of bytes in the blob.
        insert.bind_int64(4, static_cast<std::int64_t>(vector.size()));
        insert.bind_borrowed_blob(5, std::as_bytes(std::span(vector)));
        // The insert yields a row, through RETURNING, only when it inserted.
        VOSTREL_TRY_ASSIGN(bool inserted, insert.step());
        if (inserted) return Out();
        VOSTREL_TRY_ASSIGN(auto stored, connection.prepare(kEmbeddingDimension));
        stored.bind_borrowed_text(1, txn.agent_id());
        stored.bind_borrowed_text(2, model);
        VOSTREL_TRY_ASSIGN(bool found, stored.step());
        if (!found) return Out();  // unreachable: the insert saw one
        VOSTREL_TRY_ASSIGN(auto dimension, stored.column_int64(0));
        // Narrows the stored 64-bit length to the port's 32-bit type.
        return Out(static_cast<std::uint32_t>(dimension));
      }));
}

// Each matching row is mapped by embedding_from_row and passed to take, in seq order.
PortResult<void> SqliteRecallStore::load_embeddings_since(
    PortSession& session, const AgentId& agent, std::string_view model, std::int64_t after_seq,
    const std::function<void(StoredEmbedding&&)>& take) {
  return to_port(with_connection(
      session, *connections_, [&](Connection& connection) -> Result<void, SqliteStoreError> {
        VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(kEmbeddingsSince));
        stmt.bind_borrowed_text(1, agent);
        stmt.bind_borrowed_text(2, model);
        stmt.bind_int64(3, after_seq);
        return for_each_row(stmt, embedding_from_row, take);
      }));
}

PortResult<std::unique_ptr<WordMatchCursor>> SqliteRecallStore::word_matches(
    PortSession& session, const AgentId& agent, const std::vector<std::string>& words,
    const std::optional<std::string>& subject) {
  using Out = std::unique_ptr<WordMatchCursor>;
  if (words.empty()) return Out(std::make_unique<NoWordMatches>());
  // Built before the connection is taken, so it already holds copies of the query, agent and
  // subject when start binds them.
  auto cursor = std::make_unique<SqliteWordMatches>(quoted_terms(words), agent, subject);
  return to_port(with_connection(
      session, *connections_, [&](Connection& connection) -> Result<Out, SqliteStoreError> {
        // If start fails, its error is returned and the cursor is dropped at the end of the call.
        VOSTREL_TRY(cursor->start(connection));
        return Out(std::move(cursor));
      }));
}

}  // namespace vostrel
