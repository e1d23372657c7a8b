#pragma once

// The tables recall reads. Like the ledger lookup indexes they add nothing to
// the version 3 format: the specified tables are untouched and any reader of
// that format can use a file that has them, so they are created on every open
// of a file at version 3 or below without changing user_version.
//
// Words: claim_words is a contentless full-text index (it keeps the words'
// postings, not the text) whose rowid is the `doc` of claim_word_docs, which
// names the claim. (A claim's own rowid could change in a VACUUM; an INTEGER
// PRIMARY KEY never does.) The trigger indexes every claim in the
// transaction that inserts it, whichever program writes it. A claim's words:
// its subject, its predicate and every object key, string and number of its
// value; case and diacritics are folded ("Zürich" matches "zurich"), nothing
// is stemmed. A value that is not readable JSON contributes no words.
//
// Embeddings: one row per embedded claim, the vector as little-endian
// float32; `seq` orders the rows as they were committed (writers take the
// write lock in turn), so a reader catches up from the last seq it saw. A
// claim is inserted once, with its embedding if it has one, so claim_id needs
// no index of its own: ingest keeps to one index write.

#include <string>
#include <string_view>

namespace vostrel::schema {

constexpr std::string_view kRecallTables = R"sql(
CREATE TABLE IF NOT EXISTS claim_word_docs (
    doc      INTEGER PRIMARY KEY,
    claim_id TEXT    NOT NULL UNIQUE
);
CREATE VIRTUAL TABLE IF NOT EXISTS claim_words USING fts5 (
    words, content = '', tokenize = 'unicode61 remove_diacritics 2'
);
CREATE VIEW IF NOT EXISTS claim_word_text (claim_id, words) AS
SELECT c.claim_id,
       c.subject || ' ' || c.predicate || ' ' || coalesce(
           (SELECT group_concat(word, ' ')
              FROM (SELECT CASE WHEN typeof(key) = 'text' THEN key END AS word
                      FROM json_tree(CASE WHEN json_valid(c.value) THEN c.value ELSE 'null' END)
                    UNION ALL
                    SELECT CASE WHEN type IN ('text', 'integer', 'real') THEN atom END
                      FROM json_tree(CASE WHEN json_valid(c.value) THEN c.value ELSE 'null' END))),
           '')
  FROM claims c;
CREATE TRIGGER IF NOT EXISTS claim_words_after_insert AFTER INSERT ON claims
BEGIN
    INSERT INTO claim_word_docs (claim_id) VALUES (NEW.claim_id);
    INSERT INTO claim_words (rowid, words)
    SELECT last_insert_rowid(), words FROM claim_word_text WHERE claim_id = NEW.claim_id;
END;
)sql";

// The embeddings' table and its index, in the database `schema` ("main", or
// an attached database: see Connection::open_in_memory).
inline std::string embedding_tables(std::string_view schema) {
  const std::string in(schema);
  return "CREATE TABLE IF NOT EXISTS " + in + R"sql(.claim_embeddings (
    seq       INTEGER PRIMARY KEY,
    claim_id  TEXT    NOT NULL,
    agent_id  TEXT    NOT NULL,
    model     TEXT    NOT NULL,
    dimension INTEGER NOT NULL,
    vector    BLOB    NOT NULL
);
CREATE INDEX IF NOT EXISTS )sql" + in + R"sql(.idx_claim_embeddings_agent_model
    ON claim_embeddings (agent_id, model, seq);
)sql";
}

// Whether kWordsBackfill has anything to do: claims without a document, or
// documents without their words. Asked first, so that opening a file whose
// index is whole takes no write lock (and so neither waits for other
// processes' writers nor holds them up).
constexpr std::string_view kWordsMissing =
    "SELECT (SELECT count(*) FROM claims) > (SELECT count(*) FROM claim_word_docs) "
    "OR coalesce((SELECT max(doc) FROM claim_word_docs), 0) > "
    "coalesce((SELECT max(rowid) FROM claim_words), 0)";

// Indexes the claims a file holds without their words: a file written before
// the index existed, or by a program that dropped the trigger. The words come
// from the same view as the trigger's. Claims are never deleted, so a file
// where both tables have as many rows has nothing to index.
constexpr std::string_view kWordsBackfill = R"sql(
SAVEPOINT claim_words_backfill;
INSERT INTO claim_word_docs (claim_id)
SELECT claim_id FROM claims
 WHERE (SELECT count(*) FROM claims) > (SELECT count(*) FROM claim_word_docs)
   AND claim_id NOT IN (SELECT claim_id FROM claim_word_docs)
 ORDER BY rowid;
INSERT INTO claim_words (rowid, words)
SELECT d.doc, t.words
  FROM claim_word_docs d JOIN claim_word_text t ON t.claim_id = d.claim_id
 WHERE d.doc > coalesce((SELECT max(rowid) FROM claim_words), 0);
RELEASE claim_words_backfill;
)sql";

}  // namespace vostrel::schema
