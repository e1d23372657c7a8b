#include "sqlite/pending_store.h"

#include <utility>

#include "sqlite/queries.h"
#include "sqlite/row_mapping.h"
#include "sqlite/store_support.h"
#include "support/try.h"
#include "types/forms.h"

namespace vostrel {

namespace {

std::string with_label(std::string_view label, std::string_view detail) {
  std::string text(label);
  text += ": ";
  text += detail;
  return text;
}

Result<PendingAdjudicationRow, SqliteStoreError> pending_row_from(const Statement& row) {
  VOSTREL_TRY_ASSIGN(auto handle_id, row.column_text(0));
  VOSTREL_TRY_ASSIGN(auto agent_id, row.column_text(1));
  VOSTREL_TRY_ASSIGN(auto subject, row.column_text(2));
  VOSTREL_TRY_ASSIGN(auto predicate, row.column_text(3));
  VOSTREL_TRY_ASSIGN(auto challenger, row.column_text(4));
  VOSTREL_TRY_ASSIGN(auto incumbent, row.column_text(5));
  VOSTREL_TRY_ASSIGN(auto payload, row.column_text(6));
  VOSTREL_TRY_ASSIGN(auto queued_at, row.column_text(7));
  VOSTREL_TRY_ASSIGN(auto expires_at, row.column_optional_text(8));
  VOSTREL_TRY_ASSIGN(auto status, row.column_text(9));

  auto parse_uuid = [](std::string_view text, std::string_view label)
      -> Result<Uuid, SqliteStoreError> {
    auto uuid = Uuid::parse(text);
    if (!uuid)
      return std::unexpected(SqliteStoreError::row_mapping(with_label(label, uuid.error())));
    return *uuid;
  };

  PendingAdjudicationRow out;
  VOSTREL_TRY_ASSIGN(out.handle_id, parse_uuid(handle_id, "handle_id UUID"));
  out.agent_id = std::move(agent_id);
  out.subject = std::move(subject);
  out.predicate = std::move(predicate);
  VOSTREL_TRY_ASSIGN(out.challenger_claim_ref, parse_uuid(challenger, "challenger_claim_ref UUID"));
  VOSTREL_TRY_ASSIGN(out.incumbent_claim_ref, parse_uuid(incumbent, "incumbent_claim_ref UUID"));
  auto request = adjudication_request_from_json_text(payload);
  if (!request) {
    return std::unexpected(
        SqliteStoreError::row_mapping(with_label("request_payload JSON", request.error())));
  }
  out.request_payload = std::move(*request);
  VOSTREL_TRY_ASSIGN(out.queued_at, parse_stored_timestamp(queued_at, "queued_at parse"));
  if (expires_at) {
    VOSTREL_TRY_ASSIGN(out.expires_at, parse_stored_timestamp(*expires_at, "expires_at parse"));
  }
  out.status = std::move(status);
  return out;
}

Result<std::vector<PendingAdjudicationRow>, SqliteStoreError> read_rows(Statement& stmt) {
  std::vector<PendingAdjudicationRow> rows;
  VOSTREL_TRY(collect_rows(stmt, pending_row_from, rows));
  return rows;
}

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

Result<std::optional<ClaimRef>, SqliteStoreError> find_incumbent(Connection& connection,
                                                                 const QueuedRow& queued) {
  VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(queries::kFindIncumbent));
  stmt.bind_text(1, queued.agent_id);
  stmt.bind_text(2, queued.subject);
  stmt.bind_text(3, queued.predicate);
  VOSTREL_TRY_ASSIGN(const bool has_row, stmt.step());
  if (!has_row) return std::optional<ClaimRef>();
  VOSTREL_TRY_ASSIGN(auto text, stmt.column_text(0));
  auto uuid = Uuid::parse(text);
  if (!uuid) {
    return std::unexpected(
        SqliteStoreError::mapping(with_label("incumbent_claim_ref UUID", uuid.error())));
  }
  return std::optional<ClaimRef>(*uuid);
}

}  // namespace

SqlitePendingStore::SqlitePendingStore(std::shared_ptr<ConnectionSet> connections)
    : connections_(std::move(connections)) {}

PortResult<void> SqlitePendingStore::insert_pending(PortTxn& txn,
                                                   const PendingAdjudicationRow& row) {
  // The record writer cannot fail, so nothing is left to report as a
  // serialization error before the insert.
  const std::string payload = to_json_text(row.request_payload);
  return to_port(with_connection(
      txn, *connections_, [&](Connection& connection) -> Result<void, SqliteStoreError> {
        VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(queries::kInsertPending));
        stmt.bind_text(1, row.handle_id.text().view());
        stmt.bind_text(2, row.agent_id);
        stmt.bind_text(3, row.subject);
        stmt.bind_text(4, row.predicate);
        stmt.bind_text(5, row.challenger_claim_ref.text().view());
        stmt.bind_text(6, row.incumbent_claim_ref.text().view());
        stmt.bind_text(7, payload);
        stmt.bind_text(8, row.queued_at.offset_text().view());
        if (row.expires_at)
          stmt.bind_text(9, row.expires_at->offset_text().view());
        else
          stmt.bind_null(9);
        stmt.bind_text(10, row.status);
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
          auto challenger = Uuid::parse(row.claim_id);
          if (!challenger) {
            return std::unexpected(SqliteStoreError::mapping(
                with_label("challenger_claim_ref UUID", challenger.error())));
          }
          VOSTREL_TRY_ASSIGN(auto incumbent, find_incumbent(connection, row));
          orphans.push_back(OrphanedQueuedClaim{row.agent_id, row.subject, row.predicate,
                                                *challenger, incumbent});
        }
        return orphans;
      }));
}

}  // namespace vostrel
