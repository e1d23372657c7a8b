#pragma once

// The write transaction of the SQLite stores. It holds the write connection,
// lent by the ConnectionSet, from "BEGIN IMMEDIATE" until COMMIT or ROLLBACK.
// BEGIN IMMEDIATE takes the database's write lock before anything is read,
// so a write decides on data no other writer can change before it commits;
// a deferred BEGIN would let two engines on one file both read, decide, and
// then write one after the other on stale reads. Waiting for the lock is
// bounded by the connection's busy timeout.
//
// Whatever happens, the connection goes back to its set outside a
// transaction:
//  - a failed BEGIN, COMMIT or ROLLBACK rolls back whatever transaction is
//    still active on it (SQLite keeps a transaction open after, for example,
//    a COMMIT refused by a deferred foreign key), so the store stays usable
//    and an in-memory database is never lost;
//  - a transaction discarded while still open rolls back, ignoring the
//    outcome.

#include <memory>
#include <optional>

#include "core/ports/persistence.h"
#include "sqlite/connection_set.h"
#include "sqlite/session.h"
#include "sqlite/store_error.h"
#include "support/result.h"

namespace vostrel {

class SqliteTxn final : public PortTxn, public SqliteSession {
 public:
  // Executes "BEGIN IMMEDIATE" on the write connection `lease` and wraps it
  // with the agent. When another connection keeps the write lock for the
  // whole busy timeout: WriterBusy.
  static Result<std::unique_ptr<SqliteTxn>, SqliteStoreError> begin(ConnectionLease lease,
                                                                    AgentId agent);

  SqliteTxn(const SqliteTxn&) = delete;
  SqliteTxn& operator=(const SqliteTxn&) = delete;
  ~SqliteTxn() override;

  const AgentId& agent_id() const override { return agent_id_; }

  // Executes "COMMIT" ("ROLLBACK") and gives the connection back, also when
  // the statement fails. A failed COMMIT writes nothing.
  Result<void, SqliteStoreError> commit();
  Result<void, SqliteStoreError> rollback();

  // Throws std::logic_error once committed or rolled back.
  Connection& connection() override;
  const ConnectionSet& connection_set() const override { return *set_; }

 private:
  SqliteTxn(ConnectionLease lease, AgentId agent);
  Result<void, SqliteStoreError> finish(std::string_view sql);

  AgentId agent_id_;
  const ConnectionSet* set_;
  std::optional<ConnectionLease> lease_;  // empty once finished
};

}  // namespace vostrel
