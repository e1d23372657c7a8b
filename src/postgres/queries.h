#pragma once

// Every SQL text the PostgreSQL stores run, with "$n" parameters.
//
// Orders. Every read answers in exactly the order the SQLite adapter's reads
// give, ties included, because the engine decides on that order (which of two
// ledger entries recorded at the same instant is a claim's latest, which
// claim of a line came last). SQLite breaks ties by the way its plan walks
// the table or an index; here each read names the same tie-break explicitly,
// on `seq`, the insertion sequence every table carries (the history tables
// are append-only, and one agent's rows are written by one writer at a time,
// so `seq` orders them as SQLite's rowid does):
//  - a line's claims, an agent's ledger, a claim's assertions: oldest first,
//    latest-written first among equal times (SQLite walks the descending
//    time index backwards): "ORDER BY t ASC, seq DESC";
//  - edges of a claim: oldest first, then as SQLite's plan reads them, by
//    (to_claim_id, edge_kind) and insertion order;
//  - injected claims: by first serving, then by claim_id;
//  - pending rows: by queue or expiry time, then insertion order;
//  - the incumbent of a line: the latest recorded, earliest-written among
//    equal times.
// Every timestamp column holds the same fixed-width offset-form UTC text as
// in SQLite and is compared under the "C" collation (the columns are
// declared with it), so text order is time order, as there.

#include <cstddef>
#include <string_view>

namespace vostrel::pg_queries {

inline constexpr std::string_view kAdvisoryLock = "SELECT pg_advisory_xact_lock($1::bigint)";

// ---- claim store: writes

inline constexpr std::string_view kInsertClaim =
    "INSERT INTO claims ( claim_id, agent_id, subject, predicate, value, cardinality, "
    "provenance_label, nearest_external_anchor_id, derivation_depth, tx_time, valid_time_start, "
    "valid_time_end, valid_time_confidence, value_confidence, criticality, derived_from, "
    "metadata, snapshot_schema_version, embedding_model_id, valid_time_start_granularity, "
    "valid_time_end_granularity ) VALUES ( $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
    "$13, $14, $15, $16, $17, $18, NULL, $19, $20 )";

inline constexpr std::string_view kInsertClaimEdge =
    "INSERT INTO claim_edges ( edge_id, agent_id, from_claim_id, to_claim_id, edge_kind, "
    "created_at ) VALUES ($1, $2, $3, $4, $5, $6)";

inline constexpr std::string_view kInsertLedgerEntry =
    "INSERT INTO ledger_entries ( entry_id, agent_id, claim_id, event_kind, disposition, "
    "rationale, recorded_at ) VALUES ($1, $2, $3, $4, $5, $6, $7)";

inline constexpr std::string_view kInsertValidityAssertion =
    "INSERT INTO validity_assertions ( assertion_id, agent_id, target_claim_id, assertion_kind, "
    "bound_at, reopen_at, provenance_label, value_confidence, valid_time_confidence, "
    "asserted_at ) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";

inline constexpr std::string_view kInsertValidTimeCut =
    "INSERT INTO valid_time_cuts ( cut_id, agent_id, target_claim_id, correcting_claim_id, "
    "cut_start, cut_end, recorded_at ) VALUES ($1, $2, $3, $4, $5, $6, $7)";

// The cuts of the line's claims, oldest recorded first, earliest written
// first among equal times.
inline constexpr std::string_view kLoadLineValidTimeCuts =
    "SELECT k.cut_id, k.agent_id, k.target_claim_id, k.correcting_claim_id, k.cut_start, "
    "k.cut_end, k.recorded_at FROM claims c JOIN valid_time_cuts k ON k.agent_id = c.agent_id "
    "AND k.target_claim_id = c.claim_id WHERE c.agent_id = $1 AND c.subject = $2 AND "
    "c.predicate = $3 ORDER BY k.recorded_at ASC, k.seq ASC";

// ---- claim store: reads

#define VOSTREL_PG_CLAIM_COLUMNS                                                              \
  "SELECT claim_id, agent_id, subject, predicate, value, cardinality, provenance_label, "     \
  "nearest_external_anchor_id, derivation_depth, tx_time, valid_time_start, valid_time_end, " \
  "valid_time_confidence, value_confidence, criticality, derived_from, metadata, "            \
  "snapshot_schema_version, valid_time_start_granularity, valid_time_end_granularity "        \
  "FROM claims WHERE agent_id = $1 AND subject = $2 AND predicate = $3 "

inline constexpr std::string_view kLoadSubjectLine =
    VOSTREL_PG_CLAIM_COLUMNS "ORDER BY tx_time ASC, seq DESC";

inline constexpr std::string_view kLoadSubjectLineAsOf =
    VOSTREL_PG_CLAIM_COLUMNS "AND tx_time <= $4 ORDER BY tx_time ASC, seq DESC";

#undef VOSTREL_PG_CLAIM_COLUMNS

#define VOSTREL_PG_ASSERTION_COLUMNS                                                        \
  "SELECT assertion_id, agent_id, target_claim_id, assertion_kind, bound_at, reopen_at, "   \
  "provenance_label, value_confidence, valid_time_confidence, asserted_at FROM "            \
  "validity_assertions WHERE agent_id = $1 "

inline constexpr std::string_view kLoadValidityAssertions =
    VOSTREL_PG_ASSERTION_COLUMNS "AND target_claim_id = $2 ORDER BY asserted_at ASC, seq DESC";

// The assertions of the claims listed in $2 (a text array).
inline constexpr std::string_view kLoadValidityAssertionsForClaims =
    VOSTREL_PG_ASSERTION_COLUMNS
    "AND target_claim_id = ANY($2::text[]) ORDER BY asserted_at ASC, seq DESC";

#undef VOSTREL_PG_ASSERTION_COLUMNS

#define VOSTREL_PG_LEDGER_COLUMNS                                                            \
  "SELECT entry_id, agent_id, claim_id, event_kind, disposition, rationale, recorded_at FROM " \
  "ledger_entries WHERE agent_id = $1 "

inline constexpr std::string_view kLoadLedger =
    VOSTREL_PG_LEDGER_COLUMNS "ORDER BY recorded_at ASC, seq DESC LIMIT $2";

inline constexpr std::string_view kLoadLedgerFrom =
    VOSTREL_PG_LEDGER_COLUMNS "AND recorded_at >= $2 ORDER BY recorded_at ASC, seq DESC LIMIT $3";

// The newest entries: the reverse of the order above, at most the limit,
// from an instant on, of one claim, or both.
inline constexpr std::string_view kLoadNewestLedger =
    VOSTREL_PG_LEDGER_COLUMNS "ORDER BY recorded_at DESC, seq ASC LIMIT $2";

inline constexpr std::string_view kLoadNewestLedgerFrom =
    VOSTREL_PG_LEDGER_COLUMNS "AND recorded_at >= $2 ORDER BY recorded_at DESC, seq ASC LIMIT $3";

inline constexpr std::string_view kLoadNewestLedgerOfClaim =
    VOSTREL_PG_LEDGER_COLUMNS "AND claim_id = $2 ORDER BY recorded_at DESC, seq ASC LIMIT $3";

inline constexpr std::string_view kLoadNewestLedgerOfClaimFrom =
    VOSTREL_PG_LEDGER_COLUMNS
    "AND claim_id = $2 AND recorded_at >= $3 ORDER BY recorded_at DESC, seq ASC LIMIT $4";

// Entries about the claims listed in $2 (a text array), with or without an
// as-of bound.
inline constexpr std::string_view kLoadLedgerForClaims =
    VOSTREL_PG_LEDGER_COLUMNS "AND claim_id = ANY($2::text[]) ORDER BY recorded_at ASC, seq DESC";

inline constexpr std::string_view kLoadLedgerForClaimsAsOf =
    VOSTREL_PG_LEDGER_COLUMNS
    "AND claim_id = ANY($2::text[]) AND recorded_at <= $3 ORDER BY recorded_at ASC, seq DESC";

#undef VOSTREL_PG_LEDGER_COLUMNS

inline constexpr std::string_view kLoadEdgesFor =
    "SELECT edge_id, agent_id, from_claim_id, to_claim_id, edge_kind, created_at FROM "
    "claim_edges WHERE agent_id = $1 AND (from_claim_id = $2 OR to_claim_id = $2) ORDER BY "
    "created_at ASC, to_claim_id ASC, edge_kind ASC, seq ASC";

inline constexpr std::string_view kLoadInjectedClaims =
    "SELECT claim_id FROM ledger_entries WHERE agent_id = $1 AND event_kind = "
    "'ServedAsInjected' GROUP BY claim_id ORDER BY MIN(recorded_at) ASC, claim_id ASC";

inline constexpr std::string_view kKnownClaims =
    "SELECT claim_id FROM claims WHERE agent_id = $1 AND claim_id = ANY($2::text[])";

inline constexpr std::string_view kListPredicates =
    "SELECT DISTINCT predicate FROM claims WHERE agent_id = $1 AND subject = $2 "
    "ORDER BY predicate";

inline constexpr std::string_view kListPredicatesAsOf =
    "SELECT DISTINCT predicate FROM claims WHERE agent_id = $1 AND subject = $2 AND "
    "tx_time <= $3 ORDER BY predicate";

// The lines of agent $1 with a ledger entry recorded, or a claim stamped,
// after $2 and at or before $3 (of subject $4 alone in the second form); no
// order.
#define VOSTREL_PG_LINES_RECORDED_BETWEEN(subject)                                              \
  "SELECT c.subject, c.predicate FROM ledger_entries l JOIN claims c ON c.claim_id = "          \
  "l.claim_id WHERE l.agent_id = $1 AND l.recorded_at > $2 AND l.recorded_at <= $3 AND "        \
  "c.agent_id = $1" subject " UNION SELECT c.subject, c.predicate FROM claims c WHERE "         \
  "c.agent_id = $1 AND c.provenance_label IN ('External_UserAsserted', "                        \
  "'External_ExternalFirstHand', 'RecallReEntry', 'ModelDerived') AND c.tx_time > $2 AND "     \
  "c.tx_time <= $3" subject

inline constexpr std::string_view kLinesRecordedBetween = VOSTREL_PG_LINES_RECORDED_BETWEEN("");
inline constexpr std::string_view kLinesRecordedBetweenOfSubject =
    VOSTREL_PG_LINES_RECORDED_BETWEEN(" AND c.subject = $4");

#undef VOSTREL_PG_LINES_RECORDED_BETWEEN

// Claims and ledger entries per agent, agents in byte order.
inline constexpr std::string_view kListAgents =
    "SELECT agent_id, SUM(claims)::bigint, SUM(entries)::bigint FROM ( SELECT agent_id, "
    "COUNT(*) AS claims, 0::bigint AS entries FROM claims GROUP BY agent_id UNION ALL SELECT "
    "agent_id, 0::bigint, COUNT(*) FROM ledger_entries GROUP BY agent_id ) AS counts GROUP BY "
    "agent_id ORDER BY agent_id";

// At most this many identifiers per grouped statement: the same groups as
// the SQLite adapter makes, whose results are ordered group by group.
inline constexpr std::size_t kMaxIdsPerStatement = 900;

// ---- pending store

inline constexpr std::string_view kInsertPending =
    "INSERT INTO pending_adjudications ( handle_id, agent_id, subject, predicate, "
    "challenger_claim_ref, incumbent_claim_ref, request_payload, queued_at, expires_at, status "
    ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";

#define VOSTREL_PG_PENDING_COLUMNS                                                             \
  "SELECT handle_id, agent_id, subject, predicate, challenger_claim_ref, incumbent_claim_ref, " \
  "request_payload, queued_at, expires_at, status FROM pending_adjudications WHERE "

inline constexpr std::string_view kGetPending = VOSTREL_PG_PENDING_COLUMNS "handle_id = $1";

inline constexpr std::string_view kListPendingForAgent =
    VOSTREL_PG_PENDING_COLUMNS "agent_id = $1 AND status = 'pending' ORDER BY queued_at ASC, seq ASC";

inline constexpr std::string_view kListPending =
    VOSTREL_PG_PENDING_COLUMNS "status = 'pending' ORDER BY queued_at ASC, seq ASC";

inline constexpr std::string_view kListExpired =
    VOSTREL_PG_PENDING_COLUMNS
    "expires_at IS NOT NULL AND expires_at <= $1 AND status = 'pending' ORDER BY expires_at ASC, "
    "seq ASC";

#undef VOSTREL_PG_PENDING_COLUMNS

inline constexpr std::string_view kMarkResolved =
    "UPDATE pending_adjudications SET status = 'resolved' WHERE handle_id = $1";

inline constexpr std::string_view kMarkExpired =
    "UPDATE pending_adjudications SET status = 'expired' WHERE handle_id = $1";

// Every QueuedForAdjudication entry, over all agents, that is among its
// claim's latest entries and whose claim is not the challenger of a pending
// row of the same agent; in the order the entries were written.
inline constexpr std::string_view kListOrphanedQueuedClaims =
    "SELECT l.agent_id, l.claim_id, c.subject, c.predicate FROM ledger_entries l JOIN claims c "
    "ON c.claim_id = l.claim_id AND c.agent_id = l.agent_id WHERE l.disposition = "
    "'QueuedForAdjudication' AND l.recorded_at = ( SELECT MAX(l2.recorded_at) FROM "
    "ledger_entries l2 WHERE l2.claim_id = l.claim_id AND l2.agent_id = l.agent_id ) AND NOT "
    "EXISTS ( SELECT 1 FROM pending_adjudications pa WHERE pa.challenger_claim_ref = l.claim_id "
    "AND pa.agent_id = l.agent_id AND pa.status = 'pending' ) ORDER BY l.seq";

// The claim of the line whose latest entry is CommittedCheap, the most
// recently recorded one (the earliest-written among equal recorded_at).
inline constexpr std::string_view kFindIncumbent =
    "SELECT l.claim_id FROM claims c JOIN ledger_entries l ON l.claim_id = c.claim_id "
    "AND l.agent_id = c.agent_id WHERE c.agent_id = $1 AND c.subject = $2 AND c.predicate = $3 "
    "AND l.disposition = 'CommittedCheap' AND l.recorded_at = ( SELECT MAX(l2.recorded_at) "
    "FROM ledger_entries l2 WHERE l2.claim_id = l.claim_id AND l2.agent_id = l.agent_id ) "
    "ORDER BY l.recorded_at DESC, l.seq ASC LIMIT 1";

}  // namespace vostrel::pg_queries
