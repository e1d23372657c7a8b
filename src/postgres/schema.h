#pragma once

// The PostgreSQL schema: the same five tables, columns and stored forms as
// the SQLite schema, so that both databases hold the same texts.
//  - Every text column uses the "C" collation: comparisons and orders are
//    byte orders, as in SQLite, and the fixed-width offset-form UTC
//    timestamps compare as their instants do.
//  - JSON columns are TEXT holding exactly the text SQLite holds (compact,
//    object keys ascending); REAL columns are double precision, INTEGER
//    columns bigint.
//  - Each table carries `seq`, its insertion sequence, the explicit
//    tie-break that stands for SQLite's rowid in the stores' orders (see
//    queries.h).
//  - The indexes are SQLite's, with `seq` added where a read orders by it.
// The history tables are append-only here too; only a pending row's status
// changes.

#include <array>
#include <cstdint>
#include <string_view>

#include "postgres/recall_tables.h"

namespace vostrel::pg_schema {

// The schema version this engine writes and knows, kept in a one-row table
// of its own.
inline constexpr std::int64_t kVersion = 3;

inline constexpr std::string_view kCreateVersionTable =
    "CREATE TABLE IF NOT EXISTS vostrel_schema_version (version bigint NOT NULL)";

// The transaction-scoped advisory lock that serialises migrations across
// processes. Its two-key form (0x766f7374 "vost", 1) never meets the one-key
// locks the writers take per agent.
inline constexpr std::string_view kMigrationLock = "SELECT pg_advisory_xact_lock(1987015540, 1)";

constexpr std::string_view kV1 = R"sql(
CREATE TABLE IF NOT EXISTS claims (
    claim_id                     text COLLATE "C" NOT NULL PRIMARY KEY,
    agent_id                     text COLLATE "C" NOT NULL,
    subject                      text COLLATE "C" NOT NULL,
    predicate                    text COLLATE "C" NOT NULL,
    value                        text COLLATE "C" NOT NULL,
    cardinality                  text COLLATE "C" NOT NULL DEFAULT 'Unknown',
    provenance_label             text COLLATE "C" NOT NULL,
    nearest_external_anchor_id   text COLLATE "C",
    derivation_depth             bigint NOT NULL DEFAULT 0,
    tx_time                      text COLLATE "C" NOT NULL,
    valid_time_start             text COLLATE "C",
    valid_time_end               text COLLATE "C",
    valid_time_confidence        double precision NOT NULL DEFAULT 0.0,
    value_confidence             double precision NOT NULL DEFAULT 0.5,
    criticality                  text COLLATE "C" NOT NULL DEFAULT 'Medium',
    derived_from                 text COLLATE "C" NOT NULL DEFAULT '[]',
    metadata                     text COLLATE "C",
    snapshot_schema_version      bigint,
    embedding_model_id           text COLLATE "C",
    valid_time_start_granularity text COLLATE "C",
    valid_time_end_granularity   text COLLATE "C",
    seq                          bigint GENERATED ALWAYS AS IDENTITY
);

CREATE TABLE IF NOT EXISTS validity_assertions (
    assertion_id          text COLLATE "C" NOT NULL PRIMARY KEY,
    agent_id              text COLLATE "C" NOT NULL,
    target_claim_id       text COLLATE "C" NOT NULL REFERENCES claims (claim_id),
    assertion_kind        text COLLATE "C" NOT NULL,
    bound_at              text COLLATE "C",
    reopen_at             text COLLATE "C",
    provenance_label      text COLLATE "C" NOT NULL,
    value_confidence      double precision NOT NULL DEFAULT 0.5,
    valid_time_confidence double precision NOT NULL DEFAULT 0.5,
    asserted_at           text COLLATE "C" NOT NULL,
    seq                   bigint GENERATED ALWAYS AS IDENTITY
);

CREATE TABLE IF NOT EXISTS ledger_entries (
    entry_id    text COLLATE "C" NOT NULL PRIMARY KEY,
    agent_id    text COLLATE "C" NOT NULL,
    claim_id    text COLLATE "C" NOT NULL REFERENCES claims (claim_id),
    event_kind  text COLLATE "C" NOT NULL,
    disposition text COLLATE "C" NOT NULL,
    rationale   text COLLATE "C",
    recorded_at text COLLATE "C" NOT NULL,
    seq         bigint GENERATED ALWAYS AS IDENTITY
);

CREATE TABLE IF NOT EXISTS claim_edges (
    edge_id       text COLLATE "C" NOT NULL PRIMARY KEY,
    agent_id      text COLLATE "C" NOT NULL,
    from_claim_id text COLLATE "C" NOT NULL REFERENCES claims (claim_id),
    to_claim_id   text COLLATE "C" NOT NULL REFERENCES claims (claim_id),
    edge_kind     text COLLATE "C" NOT NULL,
    created_at    text COLLATE "C" NOT NULL,
    seq           bigint GENERATED ALWAYS AS IDENTITY,
    UNIQUE (agent_id, from_claim_id, to_claim_id, edge_kind)
);

CREATE TABLE IF NOT EXISTS pending_adjudications (
    handle_id            text COLLATE "C" NOT NULL PRIMARY KEY,
    agent_id             text COLLATE "C" NOT NULL,
    subject              text COLLATE "C" NOT NULL,
    predicate            text COLLATE "C" NOT NULL,
    challenger_claim_ref text COLLATE "C" NOT NULL,
    incumbent_claim_ref  text COLLATE "C" NOT NULL,
    request_payload      text COLLATE "C" NOT NULL,
    queued_at            text COLLATE "C" NOT NULL,
    expires_at           text COLLATE "C",
    status               text COLLATE "C" NOT NULL DEFAULT 'pending',
    seq                  bigint GENERATED ALWAYS AS IDENTITY
);

CREATE INDEX IF NOT EXISTS idx_claims_subject_line
    ON claims (agent_id, subject, predicate, tx_time, seq DESC);
CREATE INDEX IF NOT EXISTS idx_validity_assertions_target
    ON validity_assertions (agent_id, target_claim_id, asserted_at, seq DESC);
CREATE INDEX IF NOT EXISTS idx_ledger_agent_time
    ON ledger_entries (agent_id, recorded_at, seq DESC);
CREATE INDEX IF NOT EXISTS idx_edges_from
    ON claim_edges (agent_id, from_claim_id, edge_kind);
CREATE INDEX IF NOT EXISTS idx_edges_to
    ON claim_edges (agent_id, to_claim_id, edge_kind);
CREATE INDEX IF NOT EXISTS idx_claims_provenance
    ON claims (agent_id, provenance_label, tx_time);
CREATE INDEX IF NOT EXISTS idx_ledger_agent_kind_claim
    ON ledger_entries (agent_id, event_kind, claim_id);
CREATE INDEX IF NOT EXISTS idx_ledger_agent_claim
    ON ledger_entries (agent_id, claim_id);
CREATE INDEX IF NOT EXISTS idx_pending_adj_agent_id
    ON pending_adjudications (agent_id);
CREATE INDEX IF NOT EXISTS idx_pending_adj_expires_at
    ON pending_adjudications (expires_at)
    WHERE expires_at IS NOT NULL AND status = 'pending';
)sql";

// Cuts of valid time, append-only, like SQLite's valid_time_cuts.
constexpr std::string_view kV2ValidTimeCuts = R"sql(
CREATE TABLE IF NOT EXISTS valid_time_cuts (
    cut_id              text COLLATE "C" NOT NULL PRIMARY KEY,
    agent_id            text COLLATE "C" NOT NULL,
    target_claim_id     text COLLATE "C" NOT NULL REFERENCES claims (claim_id),
    correcting_claim_id text COLLATE "C" REFERENCES claims (claim_id),
    cut_start           text COLLATE "C",
    cut_end             text COLLATE "C",
    recorded_at         text COLLATE "C" NOT NULL,
    seq                 bigint GENERATED ALWAYS AS IDENTITY
);
CREATE INDEX IF NOT EXISTS idx_valid_time_cuts_target
    ON valid_time_cuts (agent_id, target_claim_id, recorded_at, seq);
)sql";

// The steps, in order: step i brings a database at version i to i + 1.
inline constexpr std::array<std::string_view, kVersion> kSteps{kV1, kV2ValidTimeCuts, kV3Recall};

}  // namespace vostrel::pg_schema
