/*
 * Opens read sessions by leasing a reader connection from a ConnectionSet. Unless the set shares
 * one connection, the session wraps its reads in a single BEGIN and COMMIT. session_connection
 * recovers the SQLite connection behind an abstract PortSession and checks that it belongs to the
 * expected set.
 */
#include "sqlite/session.h"

#include <stdexcept>
#include <utility>

namespace vostrel {

SqliteReadSession::SqliteReadSession(ConnectionLease lease, bool began)
    : lease_(std::move(lease)), began_(began) {}

Result<std::unique_ptr<SqliteReadSession>, SqliteStoreError> SqliteReadSession::begin(
    ConnectionSet& set) {
  auto lease = set.lease_reader();
  if (!lease) return std::unexpected(std::move(lease.error()));
  // With one shared connection no transaction is begun, so began_ is false and the destructor
  // commits nothing.
  const bool own_transaction = !set.shares_one_connection();
  if (own_transaction) {
    // A failed BEGIN returns its error and no session is built.
    if (auto begun = lease->connection().execute_cached("BEGIN"); !begun)
      return std::unexpected(SqliteStoreError(std::move(begun.error())));
  }
  return std::unique_ptr<SqliteReadSession>(
      new SqliteReadSession(std::move(*lease), own_transaction));
}

SqliteReadSession::~SqliteReadSession() {
  if (!began_) return;
  // A read-only transaction has nothing to lose; if even COMMIT fails, the
  // set closes the connection rather than reuse it.
  (void)lease_.connection().execute_cached("COMMIT");
}

// Throws logic_error for a session of another kind of store, or of another set; the two are told
// apart by address.
Connection& session_connection(PortSession& session, const ConnectionSet& set) {
  auto* sqlite_session = dynamic_cast<SqliteSession*>(&session);
  if (sqlite_session == nullptr)
    throw std::logic_error("SqliteSession: not a session of a SQLite store");
  Connection& connection = sqlite_session->connection();
  if (&sqlite_session->connection_set() != &set)
    throw std::logic_error("SqliteSession: a session of another database");
  return connection;
}

}  // namespace vostrel
