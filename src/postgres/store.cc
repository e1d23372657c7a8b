/*
 * Implements the persistence port over PostgreSQL. Sessions come from PgReadSession and PgTxn on
 * the shared pool. Every read and write turns the session it is given into that session's
 * connection with pg_session_connection, binds numbered parameters ($1 is the agent) and runs one
 * fixed statement from pg_queries; rows are mapped by the record_rows functions. Reads over many
 * claims split the identifiers into groups, run one statement per group and collect every group's
 * rows into one vector. Commit and rollback take the transaction back from the port before
 * finishing it.
 */
#include "postgres/store.h"

#include <algorithm>
#include <utility>

#include "postgres/queries.h"
#include "postgres/session.h"
#include "postgres/store_support.h"
#include "storage/record_rows.h"
#include "storage/store_support.h"

namespace vostrel {

namespace {

namespace rows = record_rows;
using E = PgStoreError;

// Turns the port's TxnPtr back into the PgTxn that began it, through own_txn with this pool and
// PgTxn::pool, so that commit and rollback can be called on it.
std::unique_ptr<PgTxn> as_pg_txn(TxnPtr txn, const PgConnectionPool& pool) {
  return own_txn(std::move(txn), pool, &PgTxn::pool, "PgTxn: connection must be present");
}

// Calls `each(params)` for each group of at most 900 of `claims`, with $1
// the agent and $2 the group's identifiers.
template <class Each>
Result<void, E> for_each_group(const AgentId& agent, const std::vector<ClaimRef>& claims,
                               Each&& each) {
  // Each group becomes one statement, so 2000 claims need at least three statements at 900
  // identifiers per group.
  return for_each_claim_group<E>(
      claims, pg_queries::kMaxIdsPerStatement,
      [&](const ClaimRef* group, std::size_t count) -> Result<void, E> {
        // The views point into these texts, so every text is pushed before any view is taken; a
        // push after that could reallocate the vector and leave the views dangling.
        std::vector<Uuid::Text> texts;
        std::vector<std::string_view> views;
        texts.reserve(count);
        for (std::size_t i = 0; i < count; ++i) texts.push_back(group[i].text());
        for (const auto& text : texts) views.push_back(text.view());
        PgParams params;
        params.bind_text(1, agent);
        // The group travels as one array parameter rather than one parameter per claim.
        params.bind_uuid_array(2, views);
        return each(params);
      });
}

// Runs one insert in the write transaction. The transaction must be a live session of this pool,
// or pg_session_connection throws std::logic_error.
template <class Bind>
PortResult<void> insert(PortTxn& txn, const PgConnectionPool& pool, std::string_view sql,
                        Bind&& bind) {
  PgParams params;
  bind(params);
  return to_port(pg_run(pg_session_connection(txn, pool), sql, params));
}

}  // namespace

PgPersistenceStore::PgPersistenceStore(std::shared_ptr<PgConnectionPool> pool)
    : pool_(std::move(pool)) {}

// ---- sessions

PortResult<SessionPtr> PgPersistenceStore::begin_read() {
  return begin_port_session<SessionPtr>([&] { return PgReadSession::begin(*pool_); });
}

PortResult<TxnPtr> PgPersistenceStore::begin_atomic(const AgentId& agent) {
  // PgTxn::begin claims the pool's writer slot and takes the agent's advisory lock, so a second
  // open transaction or a busy agent fails here.
  return begin_port_session<TxnPtr>([&] { return PgTxn::begin(*pool_, agent); });
}

PortResult<void> PgPersistenceStore::commit(TxnPtr txn) {
  // A COMMIT whose connection was lost comes back as OutcomeUnknown, not as success.
  return to_port(as_pg_txn(std::move(txn), *pool_)->commit());
}

PortResult<void> PgPersistenceStore::rollback(TxnPtr txn) {
  return to_port(as_pg_txn(std::move(txn), *pool_)->rollback());
}

// ---- writes

PortResult<ClaimRef> PgPersistenceStore::append_claim(PortTxn& txn, const Claim& claim) {
  // The AFTER INSERT trigger on claims writes the claim's words in this same statement, so a
  // failure there fails the insert too.
  auto inserted = insert(txn, *pool_, pg_queries::kInsertClaim,
                         [&](PgParams& p) { rows::bind_claim(p, claim); });
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  // The identifier is the one the caller put in the claim; the database does not assign it.
  return claim.claim_ref;
}

PortResult<void> PgPersistenceStore::append_claim_edge(PortTxn& txn, const ClaimEdge& edge) {
  return insert(txn, *pool_, pg_queries::kInsertClaimEdge,
                [&](PgParams& p) { rows::bind_claim_edge(p, edge); });
}

PortResult<void> PgPersistenceStore::append_ledger_entry(PortTxn& txn, const LedgerEntry& entry) {
  return insert(txn, *pool_, pg_queries::kInsertLedgerEntry,
                [&](PgParams& p) { rows::bind_ledger_entry(p, entry); });
}

PortResult<void> PgPersistenceStore::append_validity_assertion(
    PortTxn& txn, const ValidityAssertion& assertion) {
  return insert(txn, *pool_, pg_queries::kInsertValidityAssertion,
                [&](PgParams& p) { rows::bind_validity_assertion(p, assertion); });
}

PortResult<void> PgPersistenceStore::append_valid_time_cut(PortTxn& txn,
                                                           const ValidTimeCut& cut) {
  return insert(txn, *pool_, pg_queries::kInsertValidTimeCut,
                [&](PgParams& p) { rows::bind_valid_time_cut(p, cut); });
}

// ---- reads

PortResult<std::vector<ValidTimeCut>> PgPersistenceStore::load_valid_time_cuts(
    PortSession& session, const AgentId& agent, std::string_view subject,
    std::string_view predicate) {
  PgParams params;
  params.bind_text(1, agent);
  params.bind_text(2, subject);
  params.bind_text(3, predicate);
  return pg_rows<ValidTimeCut>(pg_session_connection(session, *pool_),
                               pg_queries::kLoadLineValidTimeCuts, params,
                               rows::valid_time_cut_from_row<E, PgRow>);
}

PortResult<std::vector<Claim>> PgPersistenceStore::load_subject_line(
    PortSession& session, const AgentId& agent, std::string_view subject,
    std::string_view predicate, std::optional<Timestamp> as_of) {
  PgParams params;
  params.bind_text(1, agent);
  params.bind_text(2, subject);
  params.bind_text(3, predicate);
  // The bound is sent as offset-form text; the columns use the "C" collation, so the comparison in
  // the query orders fixed-width timestamps as their instants.
  if (as_of) params.bind_text(4, as_of->offset_text().view());
  return pg_rows<Claim>(pg_session_connection(session, *pool_),
                        as_of ? pg_queries::kLoadSubjectLineAsOf : pg_queries::kLoadSubjectLine,
                        params, rows::claim_from_row<E, PgRow>);
}

PortResult<std::vector<ValidityAssertion>> PgPersistenceStore::load_validity_assertions_for(
    PortSession& session, const AgentId& agent, const ClaimRef& claim) {
  PgParams params;
  params.bind_text(1, agent);
  params.bind_text(2, claim.text().view());
  return pg_rows<ValidityAssertion>(pg_session_connection(session, *pool_),
                                    pg_queries::kLoadValidityAssertions, params,
                                    rows::validity_assertion_from_row<E, PgRow>);
}

PortResult<std::vector<std::vector<ValidityAssertion>>>
PgPersistenceStore::load_validity_assertions_for_claims(PortSession& session,
                                                        const AgentId& agent,
                                                        const std::vector<ClaimRef>& claims) {
  // lists_per_claim keys each assertion by its target claim; the loader below fills `found` from
  // the distinct claims, one statement per group.
  return to_port(lists_per_claim<ValidityAssertion, E>(
      claims, [](const ValidityAssertion& a) { return a.target_claim_id; },
      [&](const std::vector<ClaimRef>& distinct, std::vector<ValidityAssertion>& found) {
        PgConnection& connection = pg_session_connection(session, *pool_);
        // Oldest first, latest-written first among equal times, per group.
        return for_each_group(agent, distinct, [&](const PgParams& params) {
          return pg_collect(connection, pg_queries::kLoadValidityAssertionsForClaims, params,
                            rows::validity_assertion_from_row<E, PgRow>, found);
        });
      }));
}

namespace {

// The agent's ledger from `from` on, oldest first, at most `limit` entries,
// each handed to `take` as its row is mapped.
template <class Take>
Result<void, E> read_ledger(PgConnection& connection, const AgentId& agent,
                            const std::optional<Timestamp>& from, std::uint64_t limit,
                            Take&& take) {
  PgParams params;
  params.bind_text(1, agent);
  // With `from`, $2 is the timestamp and the limit moves to $3; without it the limit is $2,
  // matching kLoadLedger's parameters.
  if (from) params.bind_text(2, from->offset_text().view());
  params.bind_int64(from ? 3 : 2, limit_parameter(limit));
  return pg_for_each(connection, from ? pg_queries::kLoadLedgerFrom : pg_queries::kLoadLedger,
                     params, rows::ledger_entry_from_row<E, PgRow>, std::forward<Take>(take));
}

}  // namespace

PortResult<std::vector<LedgerEntry>> PgPersistenceStore::load_ledger(
    PortSession& session, const AgentId& agent, std::optional<Timestamp> from,
    std::uint64_t limit) {
  std::vector<LedgerEntry> entries;
  // Entries are appended in the order the statement returns them.
  auto read = read_ledger(pg_session_connection(session, *pool_), agent, from, limit,
                          [&](LedgerEntry&& entry) { entries.push_back(std::move(entry)); });
  if (!read) return std::unexpected(PortError(std::move(read.error())));
  return entries;
}

PortResult<void> PgPersistenceStore::visit_ledger(PortSession& session, const AgentId& agent,
                                                  std::optional<Timestamp> from,
                                                  std::uint64_t limit, LedgerEntryVisitor& visit) {
  // Each entry reaches the visitor as its row is mapped, without building a vector.
  return to_port(read_ledger(pg_session_connection(session, *pool_), agent, from, limit,
                             [&](LedgerEntry&& entry) { visit.visit(std::move(entry)); }));
}

PortResult<std::vector<LedgerEntry>> PgPersistenceStore::load_newest_ledger(
    PortSession& session, const AgentId& agent, std::optional<Timestamp> from,
    const std::optional<ClaimRef>& claim, std::uint64_t limit) {
  PgParams params;
  // Parameters are numbered in the order they are bound. With a claim and `from`: agent $1, claim
  // $2, from $3, limit $4. With only `from`: agent $1, from $2, limit $3.
  int next = 1;
  params.bind_text(next++, agent);
  if (claim) params.bind_text(next++, claim->text().view());
  if (from) params.bind_text(next++, from->offset_text().view());
  params.bind_int64(next, limit_parameter(limit));
  // Each of the four combinations of claim and from has its own statement, written for exactly
  // those parameter numbers.
  const std::string_view sql =
      claim ? (from ? pg_queries::kLoadNewestLedgerOfClaimFrom : pg_queries::kLoadNewestLedgerOfClaim)
            : (from ? pg_queries::kLoadNewestLedgerFrom : pg_queries::kLoadNewestLedger);
  return pg_rows<LedgerEntry>(pg_session_connection(session, *pool_), sql, params,
                              rows::ledger_entry_from_row<E, PgRow>);
}

PortResult<std::vector<LedgerEntry>> PgPersistenceStore::load_ledger_for_claims(
    PortSession& session, const AgentId& agent, const std::vector<ClaimRef>& claims,
    std::optional<Timestamp> as_of) {
  // With no claims nothing is sent, and the session is not even resolved to a connection.
  if (claims.empty()) return std::vector<LedgerEntry>{};
  PgConnection& connection = pg_session_connection(session, *pool_);
  std::vector<LedgerEntry> entries;
  auto read = for_each_group(agent, claims, [&](PgParams& params) -> Result<void, E> {
    // for_each_group builds fresh parameters for each group, so the bound is bound again as $3
    // after the agent and the group's identifiers.
    if (as_of) params.bind_text(3, as_of->offset_text().view());
    return pg_collect(connection,
                      as_of ? pg_queries::kLoadLedgerForClaimsAsOf
                            : pg_queries::kLoadLedgerForClaims,
                      params, rows::ledger_entry_from_row<E, PgRow>, entries);
  });
  if (!read) return std::unexpected(PortError(std::move(read.error())));
  return entries;
}

PortResult<std::vector<ClaimEdge>> PgPersistenceStore::load_edges_for(PortSession& session,
                                                                      const AgentId& agent,
                                                                      const ClaimRef& claim) {
  PgParams params;
  params.bind_text(1, agent);
  params.bind_text(2, claim.text().view());
  return pg_rows<ClaimEdge>(pg_session_connection(session, *pool_), pg_queries::kLoadEdgesFor,
                            params, rows::claim_edge_from_row<E, PgRow>);
}

PortResult<std::vector<ClaimRef>> PgPersistenceStore::load_injected_claims(PortSession& session,
                                                                           const AgentId& agent) {
  PgParams params;
  params.bind_text(1, agent);
  return pg_rows<ClaimRef>(pg_session_connection(session, *pool_),
                           pg_queries::kLoadInjectedClaims, params,
                           rows::claim_id_from_row<E, PgRow>);
}

PortResult<std::vector<ClaimRef>> PgPersistenceStore::known_claims(
    PortSession& session, const AgentId& agent, const std::vector<ClaimRef>& claims) {
  if (claims.empty()) return std::vector<ClaimRef>{};
  PgConnection& connection = pg_session_connection(session, *pool_);
  std::vector<ClaimRef> known;
  // The claims pass through distinct_claims before they are split into groups. The result holds
  // only the identifiers the query finds for this agent.
  auto read = for_each_group(agent, distinct_claims(claims), [&](const PgParams& params) {
    return pg_collect(connection, pg_queries::kKnownClaims, params,
                      rows::claim_id_from_row<E, PgRow>, known);
  });
  if (!read) return std::unexpected(PortError(std::move(read.error())));
  return known;
}

PortResult<std::vector<std::string>> PgPersistenceStore::list_predicates_for_subject(
    PortSession& session, const AgentId& agent, std::string_view subject,
    std::optional<Timestamp> as_of) {
  PgParams params;
  params.bind_text(1, agent);
  params.bind_text(2, subject);
  // When as_of is given it is bound as $3 and the AsOf statement is chosen. Without it, $3 is
  // never bound.
  if (as_of) params.bind_text(3, as_of->offset_text().view());
  return pg_rows<std::string>(pg_session_connection(session, *pool_),
                              as_of ? pg_queries::kListPredicatesAsOf : pg_queries::kListPredicates,
                              params, rows::predicate_from_row<E, PgRow>);
}

PortResult<std::vector<std::pair<std::string, std::string>>>
PgPersistenceStore::lines_recorded_between(PortSession& session, const AgentId& agent,
                                           Timestamp since, Timestamp until,
                                           const std::optional<std::string>& subject) {
  using Line = std::pair<std::string, std::string>;
  PgParams params;
  params.bind_text(1, agent);
  params.bind_text(2, since.offset_text().view());
  params.bind_text(3, until.offset_text().view());
  // The subject filter is the optional $4. Without it, lines of every subject recorded between the
  // two times are returned.
  if (subject) params.bind_text(4, *subject);
  return pg_rows<Line>(
      pg_session_connection(session, *pool_),
      subject ? pg_queries::kLinesRecordedBetweenOfSubject : pg_queries::kLinesRecordedBetween,
      params, rows::line_from_row<E, PgRow>);
}

PortResult<std::vector<AgentSummary>> PgPersistenceStore::list_agents(PortSession& session) {
  // No parameters are bound: the statement lists every agent in the database.
  return pg_rows<AgentSummary>(pg_session_connection(session, *pool_), pg_queries::kListAgents,
                               PgParams{}, rows::agent_summary_from_row<E, PgRow>);
}

}  // namespace vostrel
