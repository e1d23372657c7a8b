/*
 * Implements the claim store's PersistencePort operations on the ConnectionSet it shares with the
 * pending store. begin_read and begin_atomic open a SqliteReadSession or a SqliteTxn on a
 * connection of that set, and commit and rollback take the SqliteTxn back as its owner. Writes
 * look up the transaction's connection with session_connection and run one prepared insert. Reads
 * prepare a statement, bind parameters, and turn each row into a record with a row-mapping
 * function; multi-claim reads split the identifiers into groups of at most kMaxIdsPerStatement and
 * run one statement per group into one result. Every SqliteStoreError reaches the caller through
 * to_port or an explicit PortError.
 */
#include "sqlite/store.h"

#include <algorithm>
#include <utility>

#include "sqlite/queries.h"
#include "sqlite/row_mapping.h"
#include "sqlite/store_support.h"
#include "storage/record_rows.h"
#include "support/try.h"
#include "sqlite/valid_time_cuts.h"

namespace vostrel {

namespace {

// Hands `txn` to own_txn together with the set it must belong to, the accessor that reads a
// transaction's set, and a message for the failure, and gets back the owned SqliteTxn.
std::unique_ptr<SqliteTxn> as_sqlite_txn(TxnPtr txn, const ConnectionSet& set) {
  return own_txn(std::move(txn), set, &SqliteTxn::connection_set,
                 "SqliteTxn: connection must be present");
}

// Binds the agent as ?1 and the texts of `count` claims from `claims` as ?2
// onwards, without copies: `texts` receives the claims' texts and must
// outlive the statement.
void bind_agent_and_claims(Statement& stmt, const AgentId& agent, const ClaimRef* claims,
                           std::size_t count, std::vector<Uuid::Text>& texts) {
  // The same `texts` vector is reused for every group. Clearing it drops the texts of the previous
  // group, whose statement has already been stepped to its end. All texts are pushed before any is
  // bound, so no later push_back can move a text that a bound view points into.
  texts.clear();
  texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) texts.push_back(claims[i].text());
  // With `count` 3, the agent is ?1 and the three claims are ?2, ?3 and ?4, the order the
  // multi-claim queries expect.
  stmt.bind_borrowed_text(1, agent);
  for (std::size_t i = 0; i < count; ++i)
    stmt.bind_borrowed_text(static_cast<int>(i + 2), texts[i].view());
}

// The offset form of an optional instant, in a buffer (empty when absent).
Timestamp::Text optional_offset_text(const std::optional<Timestamp>& at) {
  // Callers bind this text only when `at` is present, so the empty buffer is never sent to the
  // database.
  return at ? at->offset_text() : Timestamp::Text{};
}

// Prepares `sql`, lets `bind` set its parameters, and runs it once. A failure in prepare or run is
// returned as is, and a failure in prepare means `bind` never runs.
Result<void, SqliteStoreError> run_insert(Connection& connection, std::string_view sql,
                                          const auto& bind) {
  VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(sql));
  bind(stmt);
  VOSTREL_TRY(stmt.run());
  return {};
}

// Every row `sql` gives with the parameters `bind(stmt)` sets, each made a
// record by `from_row`, in the statement's order. What `bind` borrows must
// outlive the call.
template <class T, class Bind, class FromRow>
PortResult<std::vector<T>> select_rows(PortSession& session, const ConnectionSet& connections,
                                       std::string_view sql, Bind&& bind, FromRow from_row) {
  using Rows = Result<std::vector<T>, SqliteStoreError>;
  // The lambda's Result is turned into the port's result by to_port. The statement and any buffers
  // it borrows from the caller's frame stay alive until every row has been read.
  return to_port(with_connection(session, connections, [&](Connection& connection) -> Rows {
    VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(sql));
    bind(stmt);
    std::vector<T> rows;
    VOSTREL_TRY(collect_rows(stmt, from_row, rows));
    return rows;
  }));
}

// Every row of `sql` about one claim of the agent (?1 the agent, ?2 the
// claim), each made a record by `from_row`, in the statement's order.
template <class T, class FromRow>
PortResult<std::vector<T>> rows_about_claim(PortSession& session, const ConnectionSet& connections,
                                            std::string_view sql, const AgentId& agent,
                                            const ClaimRef& claim, FromRow from_row) {
  // Both parameter values here are bound with bind_text instead of the borrowing form that the
  // other reads use.
  return select_rows<T>(
      session, connections, sql,
      [&](Statement& stmt) {
        stmt.bind_text(1, agent);
        stmt.bind_text(2, claim.text().view());
      },
      from_row);
}

using E = SqliteStoreError;

// The agent's ledger from `from` on, oldest first, at most `limit` entries,
// each handed to `take` as its row is read.
template <class Take>
Result<void, SqliteStoreError> read_ledger(Connection& connection, const AgentId& agent,
                                           const std::optional<Timestamp>& from,
                                           std::uint64_t limit, Take&& take) {
  // Declared before the statement so that it is destroyed after it, because the statement borrows
  // its view for as long as rows are read.
  const Timestamp::Text from_text = optional_offset_text(from);
  // The two forms place the limit differently. With `from` set, ?2 is the instant and ?3 the
  // limit; without it, the limit is ?2.
  VOSTREL_TRY_ASSIGN(auto stmt,
                     connection.prepare(from ? queries::kLoadLedgerFrom : queries::kLoadLedger));
  stmt.bind_borrowed_text(1, agent);
  if (from) {
    stmt.bind_borrowed_text(2, from_text.view());
    stmt.bind_int64(3, limit_parameter(limit));
  } else {
    stmt.bind_int64(2, limit_parameter(limit));
  }
  // Each entry goes to `take` as soon as its row is mapped. The first failing step or mapping ends
  // the read, and entries already handed over stay with the caller.
  return for_each_row(stmt, ledger_entry_from_row, std::forward<Take>(take));
}

}  // namespace

// The set is shared (connections() exposes it) so that a SqlitePendingStore can run in sessions
// begun here and this store can run in sessions begun there.
SqlitePersistenceStore::SqlitePersistenceStore(Connection connection)
    : connections_(ConnectionSet::make(std::move(connection))) {}

// ---- sessions

PortResult<SessionPtr> SqlitePersistenceStore::begin_read() {
  // The session is begun on this store's set, so later calls that pass it pass the set check in
  // session_connection.
  return begin_port_session<SessionPtr>([&] { return SqliteReadSession::begin(*connections_); });
}

PortResult<TxnPtr> SqlitePersistenceStore::begin_atomic(const AgentId& agent) {
  return begin_port_session<TxnPtr>(
      [&]() -> Result<std::unique_ptr<SqliteTxn>, SqliteStoreError> {
        // If the writer cannot be leased, that error is returned before any BEGIN is tried. On
        // success the lease moves into the transaction, which holds it for its whole life.
        VOSTREL_TRY_ASSIGN(auto lease, connections_->lease_writer());
        return SqliteTxn::begin(std::move(lease), agent);
      });
}

PortResult<void> SqlitePersistenceStore::commit(TxnPtr txn) {
  // The owned SqliteTxn is a temporary here: it is destroyed at the end of this statement, after
  // commit has returned its result.
  return to_port(as_sqlite_txn(std::move(txn), *connections_)->commit());
}

PortResult<void> SqlitePersistenceStore::rollback(TxnPtr txn) {
  return to_port(as_sqlite_txn(std::move(txn), *connections_)->rollback());
}

// ---- writes

PortResult<ClaimRef> SqlitePersistenceStore::append_claim(PortTxn& txn, const Claim& claim) {
  auto inserted = run_insert(session_connection(txn, *connections_), queries::kInsertClaim,
                             [&](Statement& stmt) { bind_claim(stmt, claim); });
  // Converted by hand because the success value is not the insert's: it is the `claim_ref` the
  // caller supplied, not read back from the database.
  if (!inserted) return std::unexpected(PortError(std::move(inserted.error())));
  return claim.claim_ref;
}

PortResult<void> SqlitePersistenceStore::append_claim_edge(PortTxn& txn, const ClaimEdge& edge) {
  return to_port(run_insert(session_connection(txn, *connections_), queries::kInsertClaimEdge,
                            [&](Statement& stmt) { bind_claim_edge(stmt, edge); }));
}

PortResult<void> SqlitePersistenceStore::append_ledger_entry(PortTxn& txn,
                                                             const LedgerEntry& entry) {
  return to_port(run_insert(session_connection(txn, *connections_), queries::kInsertLedgerEntry,
                            [&](Statement& stmt) { bind_ledger_entry(stmt, entry); }));
}

PortResult<void> SqlitePersistenceStore::append_validity_assertion(
    PortTxn& txn, const ValidityAssertion& assertion) {
  return to_port(run_insert(session_connection(txn, *connections_), queries::kInsertValidityAssertion,
                            [&](Statement& stmt) { bind_validity_assertion(stmt, assertion); }));
}

PortResult<void> SqlitePersistenceStore::append_valid_time_cut(PortTxn& txn,
                                                               const ValidTimeCut& cut) {
  // The cut's insert is built in valid_time_cuts.h; this method only supplies the transaction's
  // connection.
  return to_port(insert_valid_time_cut(session_connection(txn, *connections_), cut));
}

// ---- reads

PortResult<std::vector<ValidTimeCut>> SqlitePersistenceStore::load_valid_time_cuts(
    PortSession& session, const AgentId& agent, std::string_view subject,
    std::string_view predicate) {
  return to_port(select_valid_time_cuts(session_connection(session, *connections_), agent,
                                        subject, predicate));
}

PortResult<std::vector<Claim>> SqlitePersistenceStore::load_subject_line(
    PortSession& session, const AgentId& agent, std::string_view subject, std::string_view predicate,
    std::optional<Timestamp> as_of) {
  // Held in this frame so that it outlives the statement inside select_rows. Placeholder ?4 exists
  // only in the as-of form, so it is bound only then.
  const Timestamp::Text as_of_text = optional_offset_text(as_of);
  return select_rows<Claim>(
      session, *connections_, as_of ? queries::kLoadSubjectLineAsOf : queries::kLoadSubjectLine,
      [&](Statement& stmt) {
        stmt.bind_borrowed_text(1, agent);
        stmt.bind_borrowed_text(2, subject);
        stmt.bind_borrowed_text(3, predicate);
        if (as_of) stmt.bind_borrowed_text(4, as_of_text.view());
      },
      claim_from_row);
}

PortResult<std::vector<ValidityAssertion>> SqlitePersistenceStore::load_validity_assertions_for(
    PortSession& session, const AgentId& agent, const ClaimRef& claim) {
  return rows_about_claim<ValidityAssertion>(session, *connections_,
                                             queries::kLoadValidityAssertions, agent, claim,
                                             validity_assertion_from_row);
}

PortResult<std::vector<std::vector<ValidityAssertion>>>
SqlitePersistenceStore::load_validity_assertions_for_claims(PortSession& session,
                                                            const AgentId& agent,
                                                            const std::vector<ClaimRef>& claims) {
  // lists_per_claim is given the requested claims, the claim each assertion targets, and a reader
  // that fills `found` from the distinct claims; from these it builds the per-claim lists the
  // header describes.
  return to_port(lists_per_claim<ValidityAssertion, SqliteStoreError>(
      claims, [](const ValidityAssertion& a) { return a.target_claim_id; },
      [&](const std::vector<ClaimRef>& distinct, std::vector<ValidityAssertion>& found) {
        Connection& connection = session_connection(session, *connections_);
        // Shared by every group so that bind_agent_and_claims can refill it. Each group's texts
        // stay alive until that group's rows have been collected.
        std::vector<Uuid::Text> ids;
        // Oldest first, latest-written first among equal times, per group.
        return for_each_claim_group<SqliteStoreError>(
            distinct, queries::kMaxIdsPerStatement,
            [&](const ClaimRef* group, std::size_t count) -> Result<void, SqliteStoreError> {
              VOSTREL_TRY_ASSIGN(auto stmt,
                                 connection.prepare(queries::validity_assertions_for_claims(count)));
              bind_agent_and_claims(stmt, agent, group, count, ids);
              return collect_rows(stmt, validity_assertion_from_row, found);
            });
      }));
}

PortResult<std::vector<LedgerEntry>> SqlitePersistenceStore::load_ledger(
    PortSession& session, const AgentId& agent, std::optional<Timestamp> from, std::uint64_t limit) {
  return to_port(with_connection(
      session, *connections_, [&](Connection& connection) -> Result<std::vector<LedgerEntry>, SqliteStoreError> {
        std::vector<LedgerEntry> entries;
        // load_ledger and visit_ledger share read_ledger. This one gathers every entry into a
        // vector, while visit_ledger hands each entry on as it is read.
        VOSTREL_TRY(read_ledger(connection, agent, from, limit, [&](LedgerEntry&& entry) {
          entries.push_back(std::move(entry));
        }));
        return entries;
      }));
}

PortResult<void> SqlitePersistenceStore::visit_ledger(PortSession& session, const AgentId& agent,
                                                      std::optional<Timestamp> from,
                                                      std::uint64_t limit,
                                                      LedgerEntryVisitor& visit) {
  return to_port(with_connection(
      session, *connections_, [&](Connection& connection) -> Result<void, SqliteStoreError> {
        return read_ledger(connection, agent, from, limit,
                           [&](LedgerEntry&& entry) { visit.visit(std::move(entry)); });
      }));
}

PortResult<std::vector<LedgerEntry>> SqlitePersistenceStore::load_newest_ledger(
    PortSession& session, const AgentId& agent, std::optional<Timestamp> from,
    const std::optional<ClaimRef>& claim, std::uint64_t limit) {
  const Timestamp::Text from_text = optional_offset_text(from);
  // Both buffers live in this frame because the bind lambda borrows them for the whole statement.
  const Uuid::Text claim_text = claim ? claim->text() : Uuid::Text{};
  // newest_ledger picks the SQL from which options are present, but the positions are fixed: ?1
  // agent, ?2 limit, ?3 from, ?4 claim. Each form of the query must therefore use these numbers,
  // even when ?3 is absent and ?4 is present.
  return select_rows<LedgerEntry>(
      session, *connections_, queries::newest_ledger(from.has_value(), claim.has_value()),
      [&](Statement& stmt) {
        stmt.bind_borrowed_text(1, agent);
        stmt.bind_int64(2, limit_parameter(limit));
        if (from) stmt.bind_borrowed_text(3, from_text.view());
        if (claim) stmt.bind_borrowed_text(4, claim_text.view());
      },
      ledger_entry_from_row);
}

PortResult<std::vector<LedgerEntry>> SqlitePersistenceStore::load_ledger_for_claims(
    PortSession& session, const AgentId& agent, const std::vector<ClaimRef>& claims, std::optional<Timestamp> as_of) {
  // An empty list returns at once, without a statement and without checking the session.
  if (claims.empty()) return std::vector<LedgerEntry>{};
  return to_port(with_connection(
      session, *connections_, [&](Connection& connection) -> Result<std::vector<LedgerEntry>, SqliteStoreError> {
        const Timestamp::Text as_of_text = optional_offset_text(as_of);
        std::vector<LedgerEntry> entries;
        std::vector<Uuid::Text> ids;
        // Groups are taken in list order, and their rows are appended to `entries` one group after
        // another.
        VOSTREL_TRY(for_each_claim_group<SqliteStoreError>(
            claims, queries::kMaxIdsPerStatement,
            [&](const ClaimRef* group, std::size_t count) -> Result<void, SqliteStoreError> {
              VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(queries::ledger_for_claims(
                                                count, as_of.has_value())));
              bind_agent_and_claims(stmt, agent, group, count, ids);
              // The instant follows the group's identifiers. With `count` 3, the claims are ?2 to
              // ?4 and the instant is ?5.
              if (as_of) stmt.bind_borrowed_text(static_cast<int>(count + 2), as_of_text.view());
              return collect_rows(stmt, ledger_entry_from_row, entries);
            }));
        return entries;
      }));
}

PortResult<std::vector<ClaimEdge>> SqlitePersistenceStore::load_edges_for(PortSession& session,
                                                                          const AgentId& agent,
                                                                          const ClaimRef& claim) {
  return rows_about_claim<ClaimEdge>(session, *connections_, queries::kLoadEdgesFor, agent, claim,
                                     claim_edge_from_row);
}

PortResult<std::vector<ClaimRef>> SqlitePersistenceStore::load_injected_claims(
    PortSession& session, const AgentId& agent) {
  return select_rows<ClaimRef>(
      session, *connections_, queries::kLoadInjectedClaims,
      [&](Statement& stmt) { stmt.bind_text(1, agent); },
      record_rows::claim_id_from_row<E, Statement>);
}

PortResult<std::vector<ClaimRef>> SqlitePersistenceStore::known_claims(
    PortSession& session, const AgentId& agent, const std::vector<ClaimRef>& claims) {
  if (claims.empty()) return std::vector<ClaimRef>{};
  // The connection is looked up once, and every group's statement runs on it.
  Connection& connection = session_connection(session, *connections_);
  std::vector<ClaimRef> known;
  std::vector<Uuid::Text> ids;
  // The claims are passed through distinct_claims before grouping, so each identifier is sent at
  // most once. Each group returns the identifiers of its own group that the query finds.
  auto read = for_each_claim_group<SqliteStoreError>(
      distinct_claims(claims), queries::kMaxIdsPerStatement,
      [&](const ClaimRef* group, std::size_t count) -> Result<void, SqliteStoreError> {
        VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(queries::known_claims(count)));
        bind_agent_and_claims(stmt, agent, group, count, ids);
        return collect_rows(stmt, record_rows::claim_id_from_row<E, Statement>, known);
      });
  // Converted by hand because the read returns nothing; the found identifiers are in `known`.
  if (!read) return std::unexpected(PortError(std::move(read.error())));
  return known;
}

PortResult<std::vector<std::pair<std::string, std::string>>>
SqlitePersistenceStore::lines_recorded_between(PortSession& session, const AgentId& agent,
                                               Timestamp since, Timestamp until,
                                               const std::optional<std::string>& subject) {
  // Both bounds are always present, so both are bound. Only the subject is optional and goes to
  // ?4.
  const Timestamp::Text since_text = since.offset_text();
  const Timestamp::Text until_text = until.offset_text();
  return select_rows<std::pair<std::string, std::string>>(
      session, *connections_, queries::lines_recorded_between(subject.has_value()),
      [&](Statement& stmt) {
        stmt.bind_borrowed_text(1, agent);
        stmt.bind_borrowed_text(2, since_text.view());
        stmt.bind_borrowed_text(3, until_text.view());
        // Borrows the caller's string directly, which lives until this call returns.
        if (subject) stmt.bind_borrowed_text(4, *subject);
      },
      record_rows::line_from_row<E, Statement>);
}

PortResult<std::vector<std::string>> SqlitePersistenceStore::list_predicates_for_subject(
    PortSession& session, const AgentId& agent, std::string_view subject,
    std::optional<Timestamp> as_of) {
  // Same pattern as load_subject_line: the instant is bound as ?3 only in the as-of form.
  const Timestamp::Text as_of_text = optional_offset_text(as_of);
  return select_rows<std::string>(
      session, *connections_, as_of ? queries::kListPredicatesAsOf : queries::kListPredicates,
      [&](Statement& stmt) {
        stmt.bind_borrowed_text(1, agent);
        stmt.bind_borrowed_text(2, subject);
        if (as_of) stmt.bind_borrowed_text(3, as_of_text.view());
      },
      record_rows::predicate_from_row<E, Statement>);
}

PortResult<std::vector<AgentSummary>> SqlitePersistenceStore::list_agents(PortSession& session) {
  // The statement takes no parameters, so the bind step does nothing.
  return select_rows<AgentSummary>(
      session, *connections_, queries::kListAgents, [](Statement&) {},
      record_rows::agent_summary_from_row<E, Statement>);
}

}  // namespace vostrel
