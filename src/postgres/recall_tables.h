#pragma once

// The tables recall reads on PostgreSQL, added by schema step 3.
//
// Words: claim_words holds one tsvector per claim under the text search
// configuration vostrel_words: a copy of `simple` whose word mappings go
// through `unaccent, simple`, so case and diacritics are folded ("Zürich"
// matches "zurich") and nothing is stemmed. A claim's words are its subject,
// its predicate and every object key, string and number of its value; a
// value that is not readable JSON contributes no words. The trigger indexes
// every claim in the transaction that inserts it, whichever program writes
// it. The unaccent extension is installed once per database, in `public`
// when there is one (a schema of its own dropped with CASCADE would take the
// dictionary of every other schema's configuration with it); the mapping
// names the dictionary in whichever schema holds it.
//
// Embeddings: one row per embedded claim, the vector as little-endian
// float32; writers of one agent commit one at a time (the agent's lock), so
// `seq` orders an agent's rows as they were committed and a reader catches up
// from the last seq it saw.

#include <string_view>

namespace vostrel::pg_schema {

constexpr std::string_view kV3Recall = R"sql(
DO $unaccent$
DECLARE home text;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'unaccent') THEN
        IF EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = 'public') THEN
            CREATE EXTENSION IF NOT EXISTS unaccent SCHEMA public;
        ELSE
            CREATE EXTENSION IF NOT EXISTS unaccent;
        END IF;
    END IF;
    SELECT extnamespace::regnamespace::text INTO home FROM pg_extension WHERE extname = 'unaccent';
    CREATE TEXT SEARCH CONFIGURATION vostrel_words (COPY = pg_catalog.simple);
    EXECUTE format('ALTER TEXT SEARCH CONFIGURATION vostrel_words ALTER MAPPING FOR '
                   'asciiword, asciihword, hword_asciipart, word, hword, hword_part '
                   'WITH %s.unaccent, pg_catalog.simple', home);
END
$unaccent$;

CREATE OR REPLACE FUNCTION vostrel_value_words(value text) RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $words$
DECLARE doc jsonb;
BEGIN
    BEGIN
        doc := value::jsonb;
    EXCEPTION WHEN others THEN
        RETURN '';
    END;
    RETURN coalesce((
        WITH RECURSIVE node(v) AS (
            SELECT doc
            UNION ALL
            SELECT child.v FROM node CROSS JOIN LATERAL (
                SELECT e.value FROM jsonb_each(
                    CASE WHEN jsonb_typeof(node.v) = 'object' THEN node.v ELSE '{}' END) e
                UNION ALL
                SELECT a.value FROM jsonb_array_elements(
                    CASE WHEN jsonb_typeof(node.v) = 'array' THEN node.v ELSE '[]' END) a
            ) child(v)
        )
        SELECT string_agg(word, ' ') FROM (
            SELECT k AS word FROM node CROSS JOIN LATERAL jsonb_object_keys(
                CASE WHEN jsonb_typeof(node.v) = 'object' THEN node.v ELSE '{}' END) k
            UNION ALL
            SELECT node.v #>> '{}' FROM node WHERE jsonb_typeof(node.v) IN ('string', 'number')
        ) words), '');
END
$words$;

CREATE TABLE IF NOT EXISTS claim_words (
    claim_id  text COLLATE "C" NOT NULL PRIMARY KEY,
    agent_id  text COLLATE "C" NOT NULL,
    subject   text COLLATE "C" NOT NULL,
    predicate text COLLATE "C" NOT NULL,
    words     tsvector NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_claim_words_words ON claim_words USING gin (words);

CREATE OR REPLACE FUNCTION vostrel_claim_words_after_insert() RETURNS trigger
LANGUAGE plpgsql AS $trigger$
BEGIN
    INSERT INTO claim_words (claim_id, agent_id, subject, predicate, words)
    VALUES (NEW.claim_id, NEW.agent_id, NEW.subject, NEW.predicate,
            to_tsvector('vostrel_words', NEW.subject || ' ' || NEW.predicate || ' ' ||
                                         vostrel_value_words(NEW.value)));
    RETURN NULL;
END
$trigger$;
CREATE TRIGGER claim_words_after_insert AFTER INSERT ON claims
    FOR EACH ROW EXECUTE FUNCTION vostrel_claim_words_after_insert();

CREATE AGGREGATE vostrel_any_word(tsquery) (SFUNC = tsquery_or, STYPE = tsquery);

CREATE TABLE IF NOT EXISTS claim_embeddings (
    seq       bigint GENERATED ALWAYS AS IDENTITY,
    claim_id  text COLLATE "C" NOT NULL,
    agent_id  text COLLATE "C" NOT NULL,
    model     text COLLATE "C" NOT NULL,
    dimension bigint NOT NULL,
    vector    bytea NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_claim_embeddings_agent_model
    ON claim_embeddings (agent_id, model, seq);
)sql";

// Indexes the claims the database holds without their words: claims written
// before step 3, or by a program that dropped the trigger. Run on every open;
// a claim indexed meanwhile by another writer is left as it is.
constexpr std::string_view kWordsBackfill = R"sql(
INSERT INTO claim_words (claim_id, agent_id, subject, predicate, words)
SELECT c.claim_id, c.agent_id, c.subject, c.predicate,
       to_tsvector('vostrel_words', c.subject || ' ' || c.predicate || ' ' ||
                                    vostrel_value_words(c.value))
  FROM claims c
 WHERE NOT EXISTS (SELECT 1 FROM claim_words w WHERE w.claim_id = c.claim_id)
 ORDER BY c.seq
ON CONFLICT (claim_id) DO NOTHING
)sql";

}  // namespace vostrel::pg_schema
