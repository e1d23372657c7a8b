/*
 * Stores claim embeddings, reads them back, and answers ranked full-text word queries for recall
 * over PostgreSQL. append_embedding writes a vector as raw float32 bytes under a guard that allows
 * one dimension per agent and model; when the guard refuses, it reads back the stored dimension.
 * load_embeddings_since returns rows after a given seq in seq order, so a caller can fetch only
 * new rows. word_matches runs its query once and hands the results out through a cursor over an
 * in-memory list. Each call uses the connection its session or transaction holds from the pool.
 */
#include "postgres/recall_store.h"

#include <bit>
#include <cstring>
#include <utility>

#include "postgres/session.h"
#include "postgres/store_support.h"
#include "storage/record_rows.h"
#include "support/try.h"

namespace vostrel {

namespace {

// Vector bytes are copied to and from memory as they are, so the stored byte order is the host's.
// This check limits builds to little-endian hosts.
static_assert(std::endian::native == std::endian::little,
              "embeddings are stored as little-endian float32");

using E = PgStoreError;

// Inserts only when the agent's embeddings of the model (if any) have the
// same length; a row is returned when it did.
constexpr std::string_view kInsertEmbedding =
    "INSERT INTO claim_embeddings (claim_id, agent_id, model, dimension, vector) "
    "SELECT $1::text, $2::text, $3::text, $4::bigint, $5::bytea "
    "WHERE coalesce((SELECT dimension FROM claim_embeddings "
    "WHERE agent_id = $2::text AND model = $3::text LIMIT 1), $4::bigint) = $4::bigint "
    "RETURNING seq";

// LIMIT 1 is enough because the insert guard keeps every row of one agent and model at a single
// dimension.
constexpr std::string_view kEmbeddingDimension =
    "SELECT dimension FROM claim_embeddings WHERE agent_id = $1::text AND model = $2::text LIMIT 1";

// Each row carries its seq, so a caller can pass the last one back as the next after_seq. The join
// supplies each claim's subject and predicate.
constexpr std::string_view kEmbeddingsSince =
    "SELECT e.seq, e.claim_id, c.subject, c.predicate, e.vector "
    "FROM claim_embeddings e JOIN claims c ON c.claim_id = e.claim_id "
    "WHERE e.agent_id = $1::text AND e.model = $2::text AND e.seq > $3::bigint ORDER BY e.seq";

// $1: the words; $2: the agent; $3: the subject or NULL for any. A word the
// configuration finds no lexeme in (punctuation, a lone apostrophe) is left
// out; with none left the query is NULL and nothing matches.
constexpr std::string_view kWordMatches =
    "WITH q AS (SELECT vostrel_any_word(t.q) AS q "
    "FROM unnest($1::text[]) AS w(word) "
    "CROSS JOIN LATERAL plainto_tsquery('vostrel_words', w.word) AS t(q) WHERE numnode(t.q) > 0) "
    "SELECT w.claim_id, w.subject, w.predicate, ts_rank_cd(w.words, q.q)::float8 "
    "FROM claim_words w CROSS JOIN q "
    "WHERE w.words @@ q.q AND w.agent_id = $2::text AND ($3::text IS NULL OR w.subject = $3::text) "
    "ORDER BY 4 DESC, w.subject, w.predicate";

// A column that does not parse as a UUID becomes a mapping error labelled "claim_id UUID".
Result<ClaimRef, E> claim_ref_column(const PgRow& row, int index) {
  VOSTREL_TRY_ASSIGN(auto text, row.column_text_view(index));
  auto uuid = Uuid::parse(text);
  if (!uuid) return std::unexpected(E::mapping(record_rows::with_label("claim_id UUID", uuid.error())));
  return *uuid;
}

// Columns are read in the SELECT order of kEmbeddingsSince: seq, claim, subject, predicate,
// vector.
Result<StoredEmbedding, E> embedding_from_row(const PgRow& row) {
  StoredEmbedding out;
  VOSTREL_TRY_ASSIGN(out.seq, row.column_int64(0));
  VOSTREL_TRY_ASSIGN(out.claim_ref, claim_ref_column(row, 1));
  VOSTREL_TRY_ASSIGN(out.subject, row.column_text(2));
  VOSTREL_TRY_ASSIGN(out.predicate, row.column_text(3));
  VOSTREL_TRY_ASSIGN(auto bytes, row.column_bytes_view(4));
  // A byte length that is not a multiple of the float size cannot be a float32 array. For example,
  // 10 bytes fails, while 12 bytes gives three floats.
  if (bytes.size() % sizeof(float) != 0)
    return std::unexpected(E::mapping("vector: not a float32 array"));
  out.vector.resize(bytes.size() / sizeof(float));
  // Copying rather than casting the result pointer means the alignment of the returned bytes does
  // not matter.
  std::memcpy(out.vector.data(), bytes.data(), bytes.size());
  return out;
}

Result<WordMatch, E> word_match_from_row(const PgRow& row) {
  WordMatch out;
  VOSTREL_TRY_ASSIGN(out.claim_ref, claim_ref_column(row, 0));
  VOSTREL_TRY_ASSIGN(out.subject, row.column_text(1));
  VOSTREL_TRY_ASSIGN(out.predicate, row.column_text(2));
  // The score is the query's ts_rank_cd, cast to float8.
  VOSTREL_TRY_ASSIGN(out.score, row.column_double(3));
  return out;
}

// A cursor over results already read in full. next moves each match out once, and after the last
// one it returns an empty optional on this and every later call.
class PgWordMatches final : public WordMatchCursor {
 public:
  explicit PgWordMatches(std::vector<WordMatch> matches) : matches_(std::move(matches)) {}

  PortResult<std::optional<WordMatch>> next() override {
    if (next_ == matches_.size()) return std::optional<WordMatch>();
    return std::optional<WordMatch>(std::move(matches_[next_++]));
  }

 private:
  std::vector<WordMatch> matches_;
  std::size_t next_ = 0;
};

// Called only after the guarded insert returned no row. The dimension read here is what
// append_embedding hands back to signal the mismatch.
Result<std::optional<std::uint32_t>, E> stored_dimension(PgConnection& connection,
                                                          const AgentId& agent,
                                                          std::string_view model) {
  PgParams params;
  params.bind_text(1, agent);
  params.bind_text(2, model);
  std::vector<std::int64_t> found;
  VOSTREL_TRY(pg_collect(
      connection, kEmbeddingDimension, params,
      [](const PgRow& row) -> Result<std::int64_t, E> {
        VOSTREL_TRY_ASSIGN(auto dimension, row.column_int64(0));
        return dimension;
      },
      found));
  if (found.empty()) return std::optional<std::uint32_t>();  // unreachable: the insert saw one
  // The stored value is the vector length that append_embedding wrote, converted back to uint32.
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(found.front()));
}

}  // namespace

PgRecallStore::PgRecallStore(std::shared_ptr<PgConnectionPool> pool) : pool_(std::move(pool)) {}

PortResult<std::optional<std::uint32_t>> PgRecallStore::append_embedding(
    PortTxn& txn, const ClaimRef& claim, std::string_view model,
    const std::vector<float>& vector) {
  PgConnection& connection = pg_session_connection(txn, *pool_);
  PgParams params;
  params.bind_text(1, claim.text().view());
  params.bind_text(2, txn.agent_id());
  params.bind_text(3, model);
  // The dimension is the float count. For example, 384 floats give dimension 384 and 1536 bytes in
  // $5.
  params.bind_int64(4, static_cast<std::int64_t>(vector.size()));
  params.bind_bytes(5, std::as_bytes(std::span(vector)));
  auto inserted = connection.run(kInsertEmbedding, params);
  if (!inserted) return std::unexpected(PortError(E(std::move(inserted.error()))));
  // A returned row means the insert happened, reported as an empty optional. No row means the
  // guard found a different dimension for this agent and model, and that stored dimension is
  // returned instead.
  if (PQntuples(inserted->get()) > 0) return std::optional<std::uint32_t>();
  return to_port(stored_dimension(connection, txn.agent_id(), model));
}

PortResult<void> PgRecallStore::load_embeddings_since(
    PortSession& session, const AgentId& agent, std::string_view model, std::int64_t after_seq,
    const std::function<void(StoredEmbedding&&)>& take) {
  PgParams params;
  params.bind_text(1, agent);
  params.bind_text(2, model);
  params.bind_int64(3, after_seq);
  std::vector<StoredEmbedding> found;
  // All rows are collected before take is called, so a row that fails to map returns an error
  // before any embedding is handed on.
  auto read = pg_collect(pg_session_connection(session, *pool_), kEmbeddingsSince, params,
                         embedding_from_row, found);
  if (!read) return std::unexpected(PortError(std::move(read.error())));
  // take receives each embedding in seq order, moved out of the collected list.
  for (StoredEmbedding& embedding : found) take(std::move(embedding));
  return {};
}

PortResult<std::unique_ptr<WordMatchCursor>> PgRecallStore::word_matches(
    PortSession& session, const AgentId& agent, const std::vector<std::string>& words,
    const std::optional<std::string>& subject) {
  using Out = std::unique_ptr<WordMatchCursor>;
  std::vector<WordMatch> matches;
  // An empty word list skips the query and yields a cursor with no matches.
  if (!words.empty()) {
    PgParams params;
    params.bind_text_array(1, words);
    params.bind_text(2, agent);
    // An absent subject binds NULL, which the query treats as any subject.
    record_rows::bind_optional_text(params, 3, subject);
    auto read = pg_collect(pg_session_connection(session, *pool_), kWordMatches, params,
                           word_match_from_row, matches);
    if (!read) return std::unexpected(PortError(std::move(read.error())));
  }
  // The cursor yields matches in the query's order: score descending, then subject and predicate.
  return Out(std::make_unique<PgWordMatches>(std::move(matches)));
}

}  // namespace vostrel
