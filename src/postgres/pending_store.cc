/*
 * Implements the pending-adjudication port over PostgreSQL. Each method takes the connection its
 * session or transaction holds from the pool, binds parameters in the $n order of the pg_queries
 * text, and runs one query, mapping rows through record_rows. Writes take a PortTxn and reads a
 * PortSession. Listing orphaned queued claims is the one multi-query path: it reads every orphan
 * row first, then runs an incumbent lookup for each row on the same connection. Failures come back
 * as PortErrors wrapping a PgStoreError.
 */
#include "postgres/pending_store.h"

#include <utility>

#include "postgres/queries.h"
#include "postgres/session.h"
#include "postgres/store_support.h"
#include "storage/record_rows.h"

namespace vostrel {

namespace {

namespace rows = record_rows;
using E = PgStoreError;

// Every returned row goes through record_rows' pending-row reader, with its errors typed as
// PgStoreError.
PortResult<std::vector<PendingAdjudicationRow>> read_rows(PgConnection& connection,
                                                          std::string_view sql,
                                                          const PgParams& params) {
  return pg_rows<PendingAdjudicationRow>(connection, sql, params,
                                         rows::pending_row_from_row<E, PgRow>);
}

// Binds the handle as text for $1. The number of rows changed is not checked, so a handle that
// matches no row is not reported as an error here.
PortResult<void> update_status(PgConnection& connection, std::string_view sql, const Uuid& handle) {
  PgParams params;
  params.bind_text(1, handle.text().view());
  return to_port(pg_run(connection, sql, params));
}

// One row of the orphan query, before its claim identifier is parsed.
struct QueuedRow {
  std::string agent_id;
  std::string claim_id;
  std::string subject;
  std::string predicate;
};

// Reads columns by position in the SELECT order of kListOrphanedQueuedClaims: agent, claim,
// subject, predicate.
Result<QueuedRow, E> queued_row_from(const PgRow& row) {
  QueuedRow out;
  VOSTREL_TRY_ASSIGN(out.agent_id, row.column_text(0));
  VOSTREL_TRY_ASSIGN(out.claim_id, row.column_text(1));
  VOSTREL_TRY_ASSIGN(out.subject, row.column_text(2));
  VOSTREL_TRY_ASSIGN(out.predicate, row.column_text(3));
  return out;
}

// kFindIncumbent ends in LIMIT 1, so found holds at most one identifier. When it is empty, the
// line has no claim whose latest entry is CommittedCheap, and the orphan gets no incumbent.
Result<std::optional<ClaimRef>, E> find_incumbent(PgConnection& connection,
                                                  const QueuedRow& queued) {
  PgParams params;
  params.bind_text(1, queued.agent_id);
  params.bind_text(2, queued.subject);
  params.bind_text(3, queued.predicate);
  std::vector<std::string> found;
  VOSTREL_TRY(pg_collect(
      connection, pg_queries::kFindIncumbent, params,
      [](const PgRow& row) -> Result<std::string, E> {
        VOSTREL_TRY_ASSIGN(auto text, row.column_text(0));
        return text;
      },
      found));
  if (found.empty()) return std::optional<ClaimRef>();
  auto uuid = Uuid::parse(found.front());
  if (!uuid)
    return std::unexpected(E::mapping(rows::with_label("incumbent_claim_ref UUID", uuid.error())));
  return std::optional<ClaimRef>(*uuid);
}

// All orphan rows are collected first, then one incumbent query runs per row, so n orphans cost n
// + 1 queries. The first unparsable UUID or failed lookup fails the whole list.
Result<std::vector<OrphanedQueuedClaim>, E> orphans_of(PgConnection& connection) {
  std::vector<QueuedRow> queued;
  VOSTREL_TRY(pg_collect(connection, pg_queries::kListOrphanedQueuedClaims, PgParams{},
                         queued_row_from, queued));
  std::vector<OrphanedQueuedClaim> orphans;
  orphans.reserve(queued.size());
  for (const QueuedRow& row : queued) {
    auto challenger = Uuid::parse(row.claim_id);
    if (!challenger)
      return std::unexpected(
          E::mapping(rows::with_label("challenger_claim_ref UUID", challenger.error())));
    VOSTREL_TRY_ASSIGN(auto incumbent, find_incumbent(connection, row));
    // Appending in loop order keeps the orphan query's ORDER BY l.seq, the order the queued
    // entries were written.
    orphans.push_back(
        OrphanedQueuedClaim{row.agent_id, row.subject, row.predicate, *challenger, incumbent});
  }
  return orphans;
}

}  // namespace

PgPendingStore::PgPendingStore(std::shared_ptr<PgConnectionPool> pool) : pool_(std::move(pool)) {}

PortResult<void> PgPendingStore::insert_pending(PortTxn& txn, const PendingAdjudicationRow& row) {
  PgParams params;
  rows::bind_pending_row(params, row);
  // The insert runs on the transaction's connection, so the row commits or rolls back together
  // with that transaction's other writes.
  return to_port(pg_run(pg_session_connection(txn, *pool_), pg_queries::kInsertPending, params));
}

PortResult<std::optional<PendingAdjudicationRow>> PgPendingStore::get_pending(
    PortSession& session, const Uuid& handle) {
  PgParams params;
  params.bind_text(1, handle.text().view());
  auto found = read_rows(pg_session_connection(session, *pool_), pg_queries::kGetPending, params);
  if (!found) return std::unexpected(std::move(found.error()));
  // No row gives an empty optional rather than an error; only the first row is used.
  if (found->empty()) return std::optional<PendingAdjudicationRow>();
  return std::optional<PendingAdjudicationRow>(std::move(found->front()));
}

PortResult<std::vector<PendingAdjudicationRow>> PgPendingStore::list_pending(
    PortSession& session, const std::optional<AgentId>& agent) {
  PgParams params;
  // With an agent, $1 is bound and the per-agent query runs. Without one, nothing is bound, and
  // kListPending, which takes no parameter, lists every agent's pending rows.
  if (agent) params.bind_text(1, *agent);
  return read_rows(pg_session_connection(session, *pool_),
                   agent ? pg_queries::kListPendingForAgent : pg_queries::kListPending, params);
}

PortResult<std::vector<PendingAdjudicationRow>> PgPendingStore::list_expired(PortSession& session,
                                                                             Timestamp now) {
  PgParams params;
  // now is bound in its offset text form because expires_at is compared as text under the C
  // collation, where that fixed-width form sorts in time order.
  params.bind_text(1, now.offset_text().view());
  return read_rows(pg_session_connection(session, *pool_), pg_queries::kListExpired, params);
}

PortResult<void> PgPendingStore::mark_resolved(PortTxn& txn, const Uuid& handle) {
  return update_status(pg_session_connection(txn, *pool_), pg_queries::kMarkResolved, handle);
}

PortResult<void> PgPendingStore::mark_expired(PortTxn& txn, const Uuid& handle) {
  return update_status(pg_session_connection(txn, *pool_), pg_queries::kMarkExpired, handle);
}

PortResult<std::vector<OrphanedQueuedClaim>> PgPendingStore::list_queued_orphan_claims(
    PortSession& session) {
  // to_port turns the PgStoreError from orphans_of into a PortError.
  return to_port(orphans_of(pg_session_connection(session, *pool_)));
}

}  // namespace vostrel
