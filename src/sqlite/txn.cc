#include "sqlite/txn.h"

#include <cassert>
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

SqliteTxn::SqliteTxn(SharedConnectionSlot slot, Connection connection, AgentId agent)
    : slot_(std::move(slot)), agent_id_(std::move(agent)), connection_(std::move(connection)) {}

Result<std::unique_ptr<SqliteTxn>, SqliteTxn::Failure> SqliteTxn::begin(
    SharedConnectionSlot slot, Connection connection, AgentId agent) {
  if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun) {
    roll_back_if_active(connection);
    return std::unexpected(Failure{SqliteStoreError(std::move(begun.error())), std::move(connection)});
  }
  return std::unique_ptr<SqliteTxn>(
      new SqliteTxn(std::move(slot), std::move(connection), std::move(agent)));
}

Result<Connection, SqliteTxn::Failure> SqliteTxn::finish(std::string_view sql) {
  if (!connection_) throw std::logic_error("SqliteTxn: connection must be present");
  Connection connection = std::move(*connection_);
  connection_.reset();
  if (auto done = connection.execute_batch(sql); !done) {
    SqliteStoreError error(std::move(done.error()));
    roll_back_if_active(connection);
    return std::unexpected(Failure{std::move(error), std::move(connection)});
  }
  return connection;
}

Result<Connection, SqliteTxn::Failure> SqliteTxn::commit_and_return() { return finish("COMMIT"); }

Result<Connection, SqliteTxn::Failure> SqliteTxn::rollback_and_return() {
  return finish("ROLLBACK");
}

SqliteTxn::~SqliteTxn() {
  if (!connection_) return;
  // Discarded without commit or rollback: only a fatal error on the way does
  // that. The outcome of the rollback cannot be reported from here.
  roll_back_if_active(*connection_);
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  assert(!slot_->connection);
  slot_->connection = std::move(*connection_);
  connection_.reset();
}

}  // namespace vostrel
