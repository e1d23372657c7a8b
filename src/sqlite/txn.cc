#include "sqlite/txn.h"

#include <sqlite3.h>

#include <stdexcept>
#include <utility>

namespace vostrel {

namespace {

// Leaves the connection outside any transaction when the library allows it.
void roll_back_if_active(Connection& connection) {
  if (!connection.in_transaction()) return;
  // Best effort: if even this fails there is nothing better to do than hand
  // the connection back; the next BEGIN then fails and retries this.
  (void)connection.execute_batch("ROLLBACK");
}

}  // namespace

SqliteTxn::SqliteTxn(ConnectionLease lease, AgentId agent)
    : agent_id_(std::move(agent)), set_(&lease.set()), lease_(std::move(lease)) {}

Result<std::unique_ptr<SqliteTxn>, SqliteStoreError> SqliteTxn::begin(ConnectionLease lease,
                                                                      AgentId agent) {
  Connection& connection = lease.connection();
  // Another connection's writer (another engine or process) may hold the
  // write lock. With SQLite's busy handler, whose sleeps grow to 100 ms, a
  // waiting writer kept missing the moments the lock was free: three
  // processes ingesting into one file for 15 s saw single ingests wait
  // 1.6-4.3 s (the timeout is 5 s) and shares of 2,322 to 9,264 ingests.
  // Asking every millisecond cut the longest waits to 0.07-0.15 s and evened
  // the shares (4,807-5,483 ingests), for 8% fewer ingests in all.
  if (auto begun = connection.execute_batch_when_free("BEGIN IMMEDIATE"); !begun) {
    roll_back_if_active(connection);
    if ((begun.error().code & 0xff) == SQLITE_BUSY)
      return std::unexpected(
          SqliteStoreError::writer_busy(std::move(begun.error()), connection.busy_timeout_ms()));
    return std::unexpected(SqliteStoreError(std::move(begun.error())));
  }
  return std::unique_ptr<SqliteTxn>(new SqliteTxn(std::move(lease), std::move(agent)));
}

Connection& SqliteTxn::connection() {
  if (!lease_) throw std::logic_error("SqliteTxn: connection must be present (not yet consumed)");
  return lease_->connection();
}

Result<void, SqliteStoreError> SqliteTxn::finish(std::string_view sql) {
  if (!lease_) throw std::logic_error("SqliteTxn: connection must be present");
  // The lease goes back to its set when this scope ends, after the statement.
  ConnectionLease lease = std::move(*lease_);
  lease_.reset();
  if (auto done = lease.connection().execute_batch(sql); !done) {
    SqliteStoreError error(std::move(done.error()));
    roll_back_if_active(lease.connection());
    return std::unexpected(std::move(error));
  }
  return {};
}

Result<void, SqliteStoreError> SqliteTxn::commit() { return finish("COMMIT"); }

Result<void, SqliteStoreError> SqliteTxn::rollback() { return finish("ROLLBACK"); }

SqliteTxn::~SqliteTxn() {
  if (!lease_) return;
  // Discarded without commit or rollback: only a fatal error on the way does
  // that. The outcome of the rollback cannot be reported from here.
  roll_back_if_active(lease_->connection());
}

}  // namespace vostrel
