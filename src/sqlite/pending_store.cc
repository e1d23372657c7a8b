/*
 * Implements the pending-adjudication port over SQLite. Each public method passes the caller's
 * transaction or session, the shared ConnectionSet and a lambda to with_connection, then turns the
 * result into a port result with to_port. Writes are given a PortTxn and reads a PortSession. Rows
 * are decoded and bound through the record_rows helpers. The orphan listing first reads all queued
 * rows, then parses each claim identifier and runs a separate incumbent lookup on the same
 * connection.
 */
#include "sqlite/pending_store.h"

#include <utility>

#include "sqlite/queries.h"
#include "sqlite/row_mapping.h"
#include "sqlite/store_support.h"
#include "storage/record_rows.h"
#include "support/try.h"
#include "types/forms.h"

namespace vostrel {

namespace {

Result<PendingAdjudicationRow, SqliteStoreError> pending_row_from(const Statement& row) {
  return record_rows::pending_row_from_row<SqliteStoreError>(row);
}

// Maps every row the statement yields with pending_row_from. A failure reported by collect_rows is
// returned in place of the rows, so no partial list comes back.
Result<std::vector<PendingAdjudicationRow>, SqliteStoreError> read_rows(Statement& stmt) {
  std::vector<PendingAdjudicationRow> rows;
  VOSTREL_TRY(collect_rows(stmt, pending_row_from, rows));
  return rows;
}

// Binds the handle's text form as ?1 and runs the given UPDATE. A handle that matches no row
// changes nothing and still succeeds.
Result<void, SqliteStoreError> update_status(Connection& connection, std::string_view sql,
                                             const Uuid& handle) {
  VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(sql));
  stmt.bind_text(1, handle.text().view());
  VOSTREL_TRY(stmt.run());
  return {};
}

// One row of the orphan query, before its claim identifier is parsed.
struct QueuedRow {
  std::string agent_id;
  std::string claim_id;
  std::string subject;
  std::string predicate;
};

// Reads the whole listing into memory, and its statement is released when this returns. That
// happens before any incumbent lookup prepares its own statement.
Result<std::vector<QueuedRow>, SqliteStoreError> read_queued_rows(Connection& connection) {
  VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(queries::kListOrphanedQueuedClaims));
  std::vector<QueuedRow> rows;
  for (;;) {
    // A failure while stepping is reported: a shortened list would let the
    // sweep skip orphans without anyone noticing.
    VOSTREL_TRY_ASSIGN(const bool has_row, stmt.step());
    if (!has_row) return rows;
    auto agent = stmt.column_text(0);
    auto claim = stmt.column_text(1);
    auto subject = stmt.column_text(2);
    auto predicate = stmt.column_text(3);
    // A row whose columns are not all text cannot name a claim line; it is
    // skipped rather than failing the listing of the others.
    if (!agent || !claim || !subject || !predicate) continue;
    rows.push_back(QueuedRow{std::move(*agent), std::move(*claim), std::move(*subject),
                             std::move(*predicate)});
  }
}

// Binds the queued row's agent, subject and predicate. The query returns at most one row because
// of its LIMIT 1. No row means the line has no incumbent, so the result is an empty optional.
Result<std::optional<ClaimRef>, SqliteStoreError> find_incumbent(Connection& connection,
                                                                 const QueuedRow& queued) {
  VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(queries::kFindIncumbent));
  stmt.bind_text(1, queued.agent_id);
  stmt.bind_text(2, queued.subject);
  stmt.bind_text(3, queued.predicate);
  VOSTREL_TRY_ASSIGN(const bool has_row, stmt.step());
  if (!has_row) return std::optional<ClaimRef>();
  // Unlike read_queued_rows, which skips rows whose columns are not text, a failure to read this
  // column fails the lookup. An identifier that is present but unparsable becomes a mapping error
  // labelled with the column name.
  VOSTREL_TRY_ASSIGN(auto text, stmt.column_text(0));
  auto uuid = Uuid::parse(text);
  if (!uuid) {
    return std::unexpected(SqliteStoreError::mapping(
        record_rows::with_label("incumbent_claim_ref UUID", uuid.error())));
  }
  return std::optional<ClaimRef>(*uuid);
}

}  // namespace

SqlitePendingStore::SqlitePendingStore(std::shared_ptr<ConnectionSet> connections)
    : connections_(std::move(connections)) {}

// Binds the row through bind_pending_row and runs the insert once, inside the caller's write
// transaction.
PortResult<void> SqlitePendingStore::insert_pending(PortTxn& txn,
                                                   const PendingAdjudicationRow& row) {
  return to_port(with_connection(
      txn, *connections_, [&](Connection& connection) -> Result<void, SqliteStoreError> {
        VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(queries::kInsertPending));
        record_rows::bind_pending_row(stmt, row);
        VOSTREL_TRY(stmt.run());
        return {};
      }));
}

PortResult<std::optional<PendingAdjudicationRow>> SqlitePendingStore::get_pending(
    PortSession& session, const Uuid& handle) {
  return to_port(with_connection(
      session, *connections_,
      [&](Connection& connection)
          -> Result<std::optional<PendingAdjudicationRow>, SqliteStoreError> {
        VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(queries::kGetPending));
        stmt.bind_text(1, handle.text().view());
        VOSTREL_TRY_ASSIGN(const bool has_row, stmt.step());
        if (!has_row) return std::optional<PendingAdjudicationRow>();
        VOSTREL_TRY_ASSIGN(auto row, pending_row_from(stmt));
        return std::optional<PendingAdjudicationRow>(std::move(row));
      }));
}

PortResult<std::vector<PendingAdjudicationRow>> SqlitePendingStore::list_pending(
    PortSession& session, const std::optional<AgentId>& agent) {
  return to_port(with_connection(
      session, *connections_,
      [&](Connection& connection) -> Result<std::vector<PendingAdjudicationRow>, SqliteStoreError> {
        // The agent-filtered statement is chosen only when an agent is given. Only then is ?1
        // bound, since kListPending takes no parameters.
        VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(agent ? queries::kListPendingForAgent
                                                               : queries::kListPending));
        if (agent) stmt.bind_text(1, *agent);
        return read_rows(stmt);
      }));
}

PortResult<std::vector<PendingAdjudicationRow>> SqlitePendingStore::list_expired(
    PortSession& session, Timestamp now) {
  return to_port(with_connection(
      session, *connections_,
      [&](Connection& connection) -> Result<std::vector<PendingAdjudicationRow>, SqliteStoreError> {
        VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(queries::kListExpired));
        // Binds now in its offset text form. The query compares it as text against the stored
        // expires_at, so both must use the same text form to order correctly.
        stmt.bind_text(1, now.offset_text().view());
        return read_rows(stmt);
      }));
}

PortResult<void> SqlitePendingStore::mark_resolved(PortTxn& txn, const Uuid& handle) {
  return to_port(with_connection(txn, *connections_, [&](Connection& connection) {
    return update_status(connection, queries::kMarkResolved, handle);
  }));
}

PortResult<void> SqlitePendingStore::mark_expired(PortTxn& txn, const Uuid& handle) {
  return to_port(with_connection(txn, *connections_, [&](Connection& connection) {
    return update_status(connection, queries::kMarkExpired, handle);
  }));
}

PortResult<std::vector<OrphanedQueuedClaim>> SqlitePendingStore::list_queued_orphan_claims(
    PortSession& session) {
  return to_port(with_connection(
      session, *connections_,
      [&](Connection& connection) -> Result<std::vector<OrphanedQueuedClaim>, SqliteStoreError> {
        VOSTREL_TRY_ASSIGN(auto queued, read_queued_rows(connection));
        std::vector<OrphanedQueuedClaim> orphans;
        orphans.reserve(queued.size());
        for (const auto& row : queued) {
          // A queued row whose claim_id is not a UUID fails the whole listing. This differs from
          // rows with non-text columns, which were already skipped while reading.
          auto challenger = Uuid::parse(row.claim_id);
          if (!challenger) {
            return std::unexpected(SqliteStoreError::mapping(
                record_rows::with_label("challenger_claim_ref UUID", challenger.error())));
          }
          // Runs one incumbent lookup per orphan. A line with no CommittedCheap latest entry
          // yields an orphan whose incumbent is empty.
          VOSTREL_TRY_ASSIGN(auto incumbent, find_incumbent(connection, row));
          orphans.push_back(OrphanedQueuedClaim{row.agent_id, row.subject, row.predicate,
                                                *challenger, incumbent});
        }
        return orphans;
      }));
}

}  // namespace vostrel
