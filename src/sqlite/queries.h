#pragma once

// Every SQL text the two stores run. Most are fixed; the grouped reads are
// built per group size. Kept in one place so tests can ask SQLite for the plan
// of exactly what the stores execute.
//
// Ledger reads and ties. Ledger entries of one agent often share a
// recorded_at, and which of them comes first decides which one counts as a
// claim's latest disposition. The plain forms of these reads
// ("... ORDER BY recorded_at ASC") are answered by walking
// idx_ledger_agent_time (agent_id, recorded_at DESC) backwards, which returns
// entries with equal recorded_at latest-written (highest rowid) first, and
// walks the agent's whole ledger to do so. The reads below that serve one
// subject line state that order explicitly ("rowid DESC" among ties) and
// carry a unary + on recorded_at, which keeps SQLite from using the time
// index for the sort or the as-of bound, so it looks the listed claims up
// through idx_ledger_agent_claim instead. The hint is used rather than
// INDEXED BY because a file above the current version may lack the index;
// the statements then still run, only more slowly. The single-row lookups in
// the orphan and incumbent queries do the same, with the incumbent keeping
// the earliest-written entry among ties, as the time index walked forwards
// gives it.

#include <cstddef>
#include <string>
#include <string_view>

namespace vostrel::queries {

// ---- claim store: writes

inline constexpr std::string_view kInsertClaim =
    "INSERT INTO claims ( claim_id, agent_id, subject, predicate, value, cardinality, "
    "provenance_label, nearest_external_anchor_id, derivation_depth, tx_time, valid_time_start, "
    "valid_time_end, valid_time_confidence, value_confidence, criticality, derived_from, "
    "metadata, snapshot_schema_version, embedding_model_id, valid_time_start_granularity, "
    "valid_time_end_granularity ) VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "?13, ?14, ?15, ?16, ?17, ?18, NULL, ?19, ?20 )";

inline constexpr std::string_view kInsertClaimEdge =
    "INSERT INTO claim_edges ( edge_id, agent_id, from_claim_id, to_claim_id, edge_kind, "
    "created_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

inline constexpr std::string_view kInsertLedgerEntry =
    "INSERT INTO ledger_entries ( entry_id, agent_id, claim_id, event_kind, disposition, "
    "rationale, recorded_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

inline constexpr std::string_view kInsertValidityAssertion =
    "INSERT INTO validity_assertions ( assertion_id, agent_id, target_claim_id, assertion_kind, "
    "bound_at, reopen_at, provenance_label, value_confidence, valid_time_confidence, "
    "asserted_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// ---- cuts of valid time

inline constexpr std::string_view kInsertValidTimeCut =
    "INSERT INTO valid_time_cuts ( cut_id, agent_id, target_claim_id, correcting_claim_id, "
    "cut_start, cut_end, recorded_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// Starts from the line's claims (idx_claims_subject_line), then each claim's
// cuts through idx_valid_time_cuts_target; but first, once, whether the agent
// has any cut at all. Most agents have none, and then the line's claims are
// not visited (a hundred index probes on a line of a hundred claims).
inline constexpr std::string_view kLoadLineValidTimeCuts =
    "SELECT k.cut_id, k.agent_id, k.target_claim_id, k.correcting_claim_id, k.cut_start, "
    "k.cut_end, k.recorded_at FROM (SELECT 1 WHERE EXISTS (SELECT 1 FROM valid_time_cuts "
    "WHERE agent_id = ?1)) CROSS JOIN claims c CROSS JOIN valid_time_cuts k ON k.agent_id = "
    "c.agent_id AND k.target_claim_id = c.claim_id WHERE c.agent_id = ?1 AND c.subject = ?2 "
    "AND c.predicate = ?3 ORDER BY k.recorded_at ASC, k.rowid ASC";

// ---- claim store: reads

inline constexpr std::string_view kLoadSubjectLine =
    "SELECT claim_id, agent_id, subject, predicate, value, cardinality, provenance_label, "
    "nearest_external_anchor_id, derivation_depth, tx_time, valid_time_start, valid_time_end, "
    "valid_time_confidence, value_confidence, criticality, derived_from, metadata, "
    "snapshot_schema_version, valid_time_start_granularity, valid_time_end_granularity "
    "FROM claims WHERE agent_id = ?1 AND subject = ?2 AND predicate = ?3 ORDER BY tx_time ASC";

inline constexpr std::string_view kLoadSubjectLineAsOf =
    "SELECT claim_id, agent_id, subject, predicate, value, cardinality, provenance_label, "
    "nearest_external_anchor_id, derivation_depth, tx_time, valid_time_start, valid_time_end, "
    "valid_time_confidence, value_confidence, criticality, derived_from, metadata, "
    "snapshot_schema_version, valid_time_start_granularity, valid_time_end_granularity "
    "FROM claims WHERE agent_id = ?1 AND subject = ?2 AND predicate = ?3 AND tx_time <= ?4 "
    "ORDER BY tx_time ASC";

inline constexpr std::string_view kLoadValidityAssertions =
    "SELECT assertion_id, agent_id, target_claim_id, assertion_kind, bound_at, reopen_at, "
    "provenance_label, value_confidence, valid_time_confidence, asserted_at FROM "
    "validity_assertions WHERE agent_id = ?1 AND target_claim_id = ?2 ORDER BY asserted_at ASC";

inline constexpr std::string_view kLoadLedger =
    "SELECT entry_id, agent_id, claim_id, event_kind, disposition, rationale, recorded_at FROM "
    "ledger_entries WHERE agent_id = ?1 ORDER BY recorded_at ASC LIMIT ?2";

inline constexpr std::string_view kLoadLedgerFrom =
    "SELECT entry_id, agent_id, claim_id, event_kind, disposition, rationale, recorded_at FROM "
    "ledger_entries WHERE agent_id = ?1 AND recorded_at >= ?2 ORDER BY recorded_at ASC LIMIT ?3";

// The newest entries of the agent (?1), at most ?2, recorded at or after ?3
// when `with_from`, about claim ?4 alone when `with_claim`: the reverse of
// the oldest-first reads above, latest-written last among equal recorded_at.
// Without a claim the walk of idx_ledger_agent_time gives that order as it
// goes; with one, idx_ledger_agent_claim finds the claim's entries and they
// are sorted.
std::string newest_ledger(bool with_from, bool with_claim);

inline constexpr std::string_view kLoadEdgesFor =
    "SELECT edge_id, agent_id, from_claim_id, to_claim_id, edge_kind, created_at FROM "
    "claim_edges WHERE agent_id = ?1 AND (from_claim_id = ?2 OR to_claim_id = ?2) ORDER BY "
    "created_at ASC";

// Served by idx_ledger_agent_kind_claim, which also yields the groups in
// claim_id order, as the temporary GROUP BY tree of the time index does.
inline constexpr std::string_view kLoadInjectedClaims =
    "SELECT claim_id FROM ledger_entries WHERE agent_id = ?1 AND event_kind = "
    "'ServedAsInjected' GROUP BY claim_id ORDER BY MIN(recorded_at) ASC";

// The lines of agent ?1 touched after ?2 and at or before ?3, of subject ?4
// alone when `with_subject`: those of the claims with a ledger entry in the
// window (the time index gives the entries, each claim is found by key) and
// those of claims stamped in the window (the provenance index, once per
// label). The + on subject keeps SQLite from walking the subject's claims
// instead.
std::string lines_recorded_between(bool with_subject);

inline constexpr std::string_view kListPredicates =
    "SELECT DISTINCT predicate FROM claims WHERE agent_id = ?1 AND subject = ?2";

inline constexpr std::string_view kListPredicatesAsOf =
    "SELECT DISTINCT predicate FROM claims WHERE agent_id = ?1 AND subject = ?2 AND "
    "tx_time <= ?3";

// Claims and ledger entries per agent, agents in byte order (the BINARY
// collation compares texts as memcmp does).
inline constexpr std::string_view kListAgents =
    "SELECT agent_id, SUM(claims), SUM(entries) FROM ( SELECT agent_id, COUNT(*) AS claims, 0 "
    "AS entries FROM claims GROUP BY agent_id UNION ALL SELECT agent_id, 0, COUNT(*) FROM "
    "ledger_entries GROUP BY agent_id ) GROUP BY agent_id ORDER BY agent_id";

// At most this many identifiers per grouped statement (plus the agent and
// the as-of time as parameters).
inline constexpr std::size_t kMaxIdsPerStatement = 900;

// Entries of the agent about `count` claims (parameters ?2 to ?{count+1}),
// recorded at or before ?{count+2} when `with_as_of`; oldest first, entries
// with equal recorded_at latest-written first.
std::string ledger_for_claims(std::size_t count, bool with_as_of);

// Assertions of the agent targeting `count` claims (?2 to ?{count+1}), in the
// order the single-claim read gives each claim's assertions: oldest first,
// latest-written first among equal asserted_at.
std::string validity_assertions_for_claims(std::size_t count);

// The identifiers, among `count` claims (?2 to ?{count+1}), of those stored
// as claims of the agent; no order.
std::string known_claims(std::size_t count);

// ---- pending store

inline constexpr std::string_view kInsertPending =
    "INSERT INTO pending_adjudications ( handle_id, agent_id, subject, predicate, "
    "challenger_claim_ref, incumbent_claim_ref, request_payload, queued_at, expires_at, status "
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

inline constexpr std::string_view kGetPending =
    "SELECT handle_id, agent_id, subject, predicate, challenger_claim_ref, incumbent_claim_ref, "
    "request_payload, queued_at, expires_at, status FROM pending_adjudications WHERE "
    "handle_id = ?1";

inline constexpr std::string_view kListPendingForAgent =
    "SELECT handle_id, agent_id, subject, predicate, challenger_claim_ref, incumbent_claim_ref, "
    "request_payload, queued_at, expires_at, status FROM pending_adjudications WHERE "
    "agent_id = ?1 AND status = 'pending' ORDER BY queued_at ASC";

inline constexpr std::string_view kListPending =
    "SELECT handle_id, agent_id, subject, predicate, challenger_claim_ref, incumbent_claim_ref, "
    "request_payload, queued_at, expires_at, status FROM pending_adjudications WHERE "
    "status = 'pending' ORDER BY queued_at ASC";

inline constexpr std::string_view kListExpired =
    "SELECT handle_id, agent_id, subject, predicate, challenger_claim_ref, incumbent_claim_ref, "
    "request_payload, queued_at, expires_at, status FROM pending_adjudications WHERE "
    "expires_at IS NOT NULL AND expires_at <= ?1 AND status = 'pending' ORDER BY expires_at ASC";

inline constexpr std::string_view kMarkResolved =
    "UPDATE pending_adjudications SET status = 'resolved' WHERE handle_id = ?1";

inline constexpr std::string_view kMarkExpired =
    "UPDATE pending_adjudications SET status = 'expired' WHERE handle_id = ?1";

// Every QueuedForAdjudication entry, over all agents, that is among its
// claim's latest entries and whose claim is not the challenger of a pending
// row of the same agent. The latest-entry lookup goes through
// idx_ledger_agent_claim (the + keeps it off the time index).
inline constexpr std::string_view kListOrphanedQueuedClaims =
    "SELECT l.agent_id, l.claim_id, c.subject, c.predicate FROM ledger_entries l JOIN claims c "
    "ON c.claim_id = l.claim_id AND c.agent_id = l.agent_id WHERE l.disposition = "
    "'QueuedForAdjudication' AND l.recorded_at = ( SELECT MAX(+l2.recorded_at) FROM "
    "ledger_entries l2 WHERE l2.claim_id = l.claim_id AND l2.agent_id = l.agent_id ) AND NOT "
    "EXISTS ( SELECT 1 FROM pending_adjudications pa WHERE pa.challenger_claim_ref = l.claim_id "
    "AND pa.agent_id = l.agent_id AND pa.status = 'pending' )";

// The claim of the line whose latest entry is CommittedCheap, the most
// recently recorded one (the earliest-written among equal recorded_at). The
// CROSS JOIN starts from the line's claims (idx_claims_subject_line) instead
// of the agent's whole ledger; c.agent_id equals l.agent_id by the join.
inline constexpr std::string_view kFindIncumbent =
    "SELECT l.claim_id FROM claims c CROSS JOIN ledger_entries l ON l.claim_id = c.claim_id "
    "AND l.agent_id = c.agent_id WHERE c.agent_id = ?1 AND c.subject = ?2 AND c.predicate = ?3 "
    "AND l.disposition = 'CommittedCheap' AND l.recorded_at = ( SELECT MAX(+l2.recorded_at) "
    "FROM ledger_entries l2 WHERE l2.claim_id = l.claim_id AND l2.agent_id = l.agent_id ) "
    "ORDER BY +l.recorded_at DESC, l.rowid ASC LIMIT 1";

}  // namespace vostrel::queries
