/*
 * Creates the version 1 schema in one SQL script: claims, plus validity assertions, ledger entries
 * and edges, each pointing at claims through claim_id, and each row carrying its agent_id. IF NOT
 * EXISTS lets the script run again on a file that already has these tables.
 */
#pragma once

// Version 1 tables. The four history tables are append-only: nothing ever
// updates or deletes their rows, so each table's rowid order is its insertion
// order. The granularity columns of `claims` arrive with version 3.

#include <string_view>

namespace vostrel::schema {

// claims keeps a rowid because its TEXT primary key is not an INTEGER PRIMARY KEY, and the words
// backfill orders by that rowid. Column defaults apply only to inserts that leave the column out;
// note valid_time_confidence defaults to 0.0 here but to 0.5 in validity_assertions. REFERENCES
// are checked only on connections with foreign-key enforcement turned on. The UNIQUE rule on
// claim_edges makes a second edge of the same kind between the same claims, for the same agent,
// fail.
constexpr std::string_view kV1Tables = R"sql(
CREATE TABLE IF NOT EXISTS claims (
    claim_id                   TEXT    NOT NULL PRIMARY KEY,
    agent_id                   TEXT    NOT NULL,
    subject                    TEXT    NOT NULL,
    predicate                  TEXT    NOT NULL,
    value                      TEXT    NOT NULL,
    cardinality                TEXT    NOT NULL DEFAULT 'Unknown',
    provenance_label           TEXT    NOT NULL,
    nearest_external_anchor_id TEXT,
    derivation_depth           INTEGER NOT NULL DEFAULT 0,
    tx_time                    TEXT    NOT NULL,
    valid_time_start           TEXT,
    valid_time_end             TEXT,
    valid_time_confidence      REAL    NOT NULL DEFAULT 0.0,
    value_confidence           REAL    NOT NULL DEFAULT 0.5,
    criticality                TEXT    NOT NULL DEFAULT 'Medium',
    derived_from               TEXT    NOT NULL DEFAULT '[]',
    metadata                   TEXT,
    snapshot_schema_version    INTEGER,
    embedding_model_id         TEXT
);

CREATE TABLE IF NOT EXISTS validity_assertions (
    assertion_id          TEXT NOT NULL PRIMARY KEY,
    agent_id              TEXT NOT NULL,
    target_claim_id       TEXT NOT NULL REFERENCES claims (claim_id),
    assertion_kind        TEXT NOT NULL,
    bound_at              TEXT,
    reopen_at             TEXT,
    provenance_label      TEXT NOT NULL,
    value_confidence      REAL NOT NULL DEFAULT 0.5,
    valid_time_confidence REAL NOT NULL DEFAULT 0.5,
    asserted_at           TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS ledger_entries (
    entry_id    TEXT NOT NULL PRIMARY KEY,
    agent_id    TEXT NOT NULL,
    claim_id    TEXT NOT NULL REFERENCES claims (claim_id),
    event_kind  TEXT NOT NULL,
    disposition TEXT NOT NULL,
    rationale   TEXT,
    recorded_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS claim_edges (
    edge_id       TEXT NOT NULL PRIMARY KEY,
    agent_id      TEXT NOT NULL,
    from_claim_id TEXT NOT NULL REFERENCES claims (claim_id),
    to_claim_id   TEXT NOT NULL REFERENCES claims (claim_id),
    edge_kind     TEXT NOT NULL,
    created_at    TEXT NOT NULL,
    UNIQUE (agent_id, from_claim_id, to_claim_id, edge_kind)
);
)sql";

}  // namespace vostrel::schema
