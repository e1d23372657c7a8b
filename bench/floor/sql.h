#pragma once

// The SQL the floor runs: the engine's schema at version 3 (with the two
// ledger indexes that keep per-line reads off the agent's whole ledger) and
// the statements of the claim store, in the forms whose plans use those
// indexes. Kept apart from the engine's own copy on purpose: the floor must
// not change when the engine's sources do.

#include <cstddef>
#include <string>
#include <string_view>

namespace vostrel::bench {

// Connection settings, executed as one batch right after opening.
inline constexpr std::string_view kPragmas =
    "PRAGMA journal_mode = WAL;PRAGMA synchronous  = FULL;PRAGMA foreign_keys = ON;";

// Version 1 tables, version 1 indexes, version 2 table and indexes, version 3
// columns, the two extra ledger indexes, then the version stamp: the same
// objects, in the same order, as a database the engine has just created.
inline constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS claims (
  claim_id TEXT NOT NULL PRIMARY KEY,
  agent_id TEXT NOT NULL,
  subject TEXT NOT NULL,
  predicate TEXT NOT NULL,
  value TEXT NOT NULL,
  cardinality TEXT NOT NULL DEFAULT 'Unknown',
  provenance_label TEXT NOT NULL,
  nearest_external_anchor_id TEXT,
  derivation_depth INTEGER NOT NULL DEFAULT 0,
  tx_time TEXT NOT NULL,
  valid_time_start TEXT,
  valid_time_end TEXT,
  valid_time_confidence REAL NOT NULL DEFAULT 0.0,
  value_confidence REAL NOT NULL DEFAULT 0.5,
  criticality TEXT NOT NULL DEFAULT 'Medium',
  derived_from TEXT NOT NULL DEFAULT '[]',
  metadata TEXT,
  snapshot_schema_version INTEGER,
  embedding_model_id TEXT
);
CREATE TABLE IF NOT EXISTS validity_assertions (
  assertion_id TEXT NOT NULL PRIMARY KEY,
  agent_id TEXT NOT NULL,
  target_claim_id TEXT NOT NULL REFERENCES claims(claim_id),
  assertion_kind TEXT NOT NULL,
  bound_at TEXT,
  reopen_at TEXT,
  provenance_label TEXT NOT NULL,
  value_confidence REAL NOT NULL DEFAULT 0.5,
  valid_time_confidence REAL NOT NULL DEFAULT 0.5,
  asserted_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS ledger_entries (
  entry_id TEXT NOT NULL PRIMARY KEY,
  agent_id TEXT NOT NULL,
  claim_id TEXT NOT NULL REFERENCES claims(claim_id),
  event_kind TEXT NOT NULL,
  disposition TEXT NOT NULL,
  rationale TEXT,
  recorded_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS claim_edges (
  edge_id TEXT NOT NULL PRIMARY KEY,
  agent_id TEXT NOT NULL,
  from_claim_id TEXT NOT NULL REFERENCES claims(claim_id),
  to_claim_id TEXT NOT NULL REFERENCES claims(claim_id),
  edge_kind TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (agent_id, from_claim_id, to_claim_id, edge_kind)
);
CREATE INDEX IF NOT EXISTS idx_claims_subject_line
  ON claims (agent_id, subject, predicate, tx_time DESC);
CREATE INDEX IF NOT EXISTS idx_validity_assertions_target
  ON validity_assertions (agent_id, target_claim_id, asserted_at DESC);
CREATE INDEX IF NOT EXISTS idx_ledger_agent_time
  ON ledger_entries (agent_id, recorded_at DESC);
CREATE INDEX IF NOT EXISTS idx_edges_from
  ON claim_edges (agent_id, from_claim_id, edge_kind);
CREATE INDEX IF NOT EXISTS idx_edges_to
  ON claim_edges (agent_id, to_claim_id, edge_kind);
CREATE INDEX IF NOT EXISTS idx_claims_provenance
  ON claims (agent_id, provenance_label, tx_time DESC);
CREATE TABLE IF NOT EXISTS pending_adjudications (
  handle_id TEXT NOT NULL PRIMARY KEY,
  agent_id TEXT NOT NULL,
  subject TEXT NOT NULL,
  predicate TEXT NOT NULL,
  challenger_claim_ref TEXT NOT NULL,
  incumbent_claim_ref TEXT NOT NULL,
  request_payload TEXT NOT NULL,
  queued_at TEXT NOT NULL,
  expires_at TEXT,
  status TEXT NOT NULL DEFAULT 'pending'
);
CREATE INDEX IF NOT EXISTS idx_pending_adj_agent_id ON pending_adjudications (agent_id);
CREATE INDEX IF NOT EXISTS idx_pending_adj_expires_at ON pending_adjudications (expires_at)
  WHERE expires_at IS NOT NULL AND status = 'pending';
ALTER TABLE claims ADD COLUMN valid_time_start_granularity TEXT;
ALTER TABLE claims ADD COLUMN valid_time_end_granularity TEXT;
CREATE INDEX IF NOT EXISTS idx_ledger_agent_kind_claim
  ON ledger_entries (agent_id, event_kind, claim_id);
CREATE INDEX IF NOT EXISTS idx_ledger_agent_claim ON ledger_entries (agent_id, claim_id);
PRAGMA user_version = 3;
)sql";

#define FLOOR_CLAIM_COLUMNS                                                              \
  "claim_id, agent_id, subject, predicate, value, cardinality, provenance_label, "      \
  "nearest_external_anchor_id, derivation_depth, tx_time, valid_time_start, "           \
  "valid_time_end, valid_time_confidence, value_confidence, criticality, derived_from, " \
  "metadata, snapshot_schema_version, valid_time_start_granularity, "                   \
  "valid_time_end_granularity"

#define FLOOR_LEDGER_COLUMNS \
  "entry_id, agent_id, claim_id, event_kind, disposition, rationale, recorded_at"

inline constexpr std::string_view kSubjectLine =
    "SELECT " FLOOR_CLAIM_COLUMNS
    " FROM claims WHERE agent_id = ?1 AND subject = ?2 AND predicate = ?3"
    " ORDER BY tx_time ASC";

inline constexpr std::string_view kSubjectLineAsOf =
    "SELECT " FLOOR_CLAIM_COLUMNS
    " FROM claims WHERE agent_id = ?1 AND subject = ?2 AND predicate = ?3"
    " AND tx_time <= ?4 ORDER BY tx_time ASC";

// The audit read: the agent's oldest entries, served by idx_ledger_agent_time.
inline constexpr std::string_view kLedger =
    "SELECT " FLOOR_LEDGER_COLUMNS
    " FROM ledger_entries WHERE agent_id = ?1 ORDER BY recorded_at ASC LIMIT ?2";

inline constexpr std::string_view kInjectedClaims =
    "SELECT claim_id FROM ledger_entries WHERE agent_id = ?1 AND event_kind = "
    "'ServedAsInjected' GROUP BY claim_id ORDER BY MIN(recorded_at) ASC";

inline constexpr std::string_view kPredicatesForSubject =
    "SELECT DISTINCT predicate FROM claims WHERE agent_id = ?1 AND subject = ?2";

inline constexpr std::string_view kEdgesFor =
    "SELECT edge_id, agent_id, from_claim_id, to_claim_id, edge_kind, created_at "
    "FROM claim_edges WHERE agent_id = ?1 AND (from_claim_id = ?2 OR to_claim_id = ?2) "
    "ORDER BY created_at ASC";

inline constexpr std::string_view kInsertClaim =
    "INSERT INTO claims ( claim_id, agent_id, subject, predicate, value, cardinality, "
    "provenance_label, nearest_external_anchor_id, derivation_depth, tx_time, "
    "valid_time_start, valid_time_end, valid_time_confidence, value_confidence, "
    "criticality, derived_from, metadata, snapshot_schema_version, embedding_model_id, "
    "valid_time_start_granularity, valid_time_end_granularity ) VALUES ( ?1, ?2, ?3, ?4, "
    "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, NULL, ?19, ?20 )";

inline constexpr std::string_view kInsertLedgerEntry =
    "INSERT INTO ledger_entries ( " FLOOR_LEDGER_COLUMNS
    " ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

inline constexpr std::string_view kInsertValidityAssertion =
    "INSERT INTO validity_assertions ( assertion_id, agent_id, target_claim_id, "
    "assertion_kind, bound_at, reopen_at, provenance_label, value_confidence, "
    "valid_time_confidence, asserted_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

inline constexpr std::string_view kBegin = "BEGIN DEFERRED";
inline constexpr std::string_view kCommit = "COMMIT";

// Ledger entries of n claims of one agent (parameters ?2 .. ?n+1), optionally
// only those recorded up to ?n+2. The read is pinned to idx_ledger_agent_claim:
// left to itself the planner walks idx_ledger_agent_time (the agent's whole
// ledger) to avoid a sort or to serve the time bound. rowid DESC returns
// entries of equal time in the order that walk would have produced.
std::string ledger_for_claims_sql(std::size_t n, bool as_of);

// Validity assertions of n claims of one agent, read in one statement for the
// whole line rather than one statement per claim.
std::string assertions_for_claims_sql(std::size_t n);

}  // namespace vostrel::bench
