#pragma once

// The write transaction of the SQLite claim store. It owns the connection
// from BEGIN DEFERRED until COMMIT or ROLLBACK hand it back; the store puts it
// back into the slot. Whatever happens, the connection returns to the slot
// outside a transaction:
//  - a failed BEGIN, COMMIT or ROLLBACK hands the connection back with the
//    error, after rolling back whatever transaction is still active on it
//    (SQLite keeps a transaction open after, for example, a COMMIT refused by
//    a deferred foreign key), so the store stays usable and an in-memory
//    database is never lost;
//  - a transaction discarded while still holding its connection rolls back,
//    ignoring the outcome, and returns the connection to the slot itself.

#include <memory>

#include "core/ports/persistence.h"
#include "sqlite/connection.h"
#include "sqlite/connection_slot.h"
#include "sqlite/store_error.h"
#include "support/result.h"

namespace vostrel {

class SqliteTxn final : public PortTxn {
 public:
  // A failed BEGIN, COMMIT or ROLLBACK: the library's error and the
  // connection, no longer inside a transaction when rollback was possible.
  struct Failure {
    SqliteStoreError error;
    Connection connection;
  };

  // Executes "BEGIN DEFERRED" on `connection` and wraps it with the agent. The
  // caller holds the slot's mutex; `slot` is where a discarded transaction
  // returns its connection.
  static Result<std::unique_ptr<SqliteTxn>, Failure> begin(SharedConnectionSlot slot,
                                                           Connection connection, AgentId agent);

  SqliteTxn(const SqliteTxn&) = delete;
  SqliteTxn& operator=(const SqliteTxn&) = delete;
  ~SqliteTxn() override;

  const AgentId& agent_id() const override { return agent_id_; }

  // Executes "COMMIT" and hands the connection back.
  Result<Connection, Failure> commit_and_return();
  // Executes "ROLLBACK" and hands the connection back.
  Result<Connection, Failure> rollback_and_return();

  // The transaction's connection; null once committed or rolled back.
  Connection* connection() { return connection_ ? &*connection_ : nullptr; }

 private:
  SqliteTxn(SharedConnectionSlot slot, Connection connection, AgentId agent);
  Result<Connection, Failure> finish(std::string_view sql);

  SharedConnectionSlot slot_;
  AgentId agent_id_;
  std::optional<Connection> connection_;
};

}  // namespace vostrel
