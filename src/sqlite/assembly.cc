/*
 * Builds engine handles over SQLite. Each public function opens a connection to a file or to a
 * private in-memory database. If opening fails, it returns that error unchanged; otherwise it
 * passes the connection to one of two helpers. One wraps the connection in a persistence store
 * alone. The other also adds a pending store on the same connections, plus the given oracle. All
 * handles get the default calibration.
 */
#include "sqlite/assembly.h"

#include <utility>

#include "core/calibration.h"
#include "core/ports/pending_adjudication.h"
#include "sqlite/connection.h"
#include "sqlite/pending_store.h"
#include "sqlite/store.h"

namespace vostrel {

namespace {

EngineHandle without_oracle(Connection connection) {
  auto store = std::make_shared<SqlitePersistenceStore>(std::move(connection));
  // No oracle and no pending store: the handle comes from make, not make_with_pending_store.
  return EngineHandle::make(std::move(store), nullptr, nullptr, default_calibration());
}

EngineHandle with_oracle(Connection connection, std::shared_ptr<OraclePort> oracle) {
  auto store = std::make_shared<SqlitePersistenceStore>(std::move(connection));
  // Both stores share the connections: a pending row is written in the same
  // transaction as the ledger entries it goes with.
  auto pending = std::make_shared<SqlitePendingStore>(store->connections());
  // `pending` takes its connections from `store` above before `store` is moved here; reversing the
  // order would read from a moved-from pointer.
  return EngineHandle::make_with_pending_store(std::move(store), std::move(oracle), nullptr,
                                               std::move(pending), default_calibration());
}

}  // namespace

Result<EngineHandle, SqliteStoreError> open_default(std::string_view path) {
  auto connection = Connection::open(path);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return without_oracle(std::move(*connection));
}

Result<EngineHandle, SqliteStoreError> open_default_in_memory() {
  auto connection = Connection::open_in_memory();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return without_oracle(std::move(*connection));
}

Result<EngineHandle, SqliteStoreError> open_with_oracle(std::string_view path,
                                                        std::shared_ptr<OraclePort> oracle) {
  auto connection = Connection::open(path);
  // Returning drops `oracle`: a failed open keeps no reference to it.
  if (!connection) return std::unexpected(std::move(connection.error()));
  return with_oracle(std::move(*connection), std::move(oracle));
}

Result<EngineHandle, SqliteStoreError> open_with_oracle_in_memory(
    std::shared_ptr<OraclePort> oracle) {
  auto connection = Connection::open_in_memory();
  // The in-memory case fails the same way as the file case, and `oracle` is dropped with the
  // return.
  if (!connection) return std::unexpected(std::move(connection.error()));
  return with_oracle(std::move(*connection), std::move(oracle));
}

}  // namespace vostrel
