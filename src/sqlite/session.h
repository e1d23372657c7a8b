#pragma once

// The sessions of the SQLite stores: a read snapshot (SqliteReadSession,
// here) and a write transaction (SqliteTxn, txn.h). Each holds a connection
// lent by its ConnectionSet for its whole life; the claim store and the
// pending store of one engine share the set, so either store runs its
// statements in a session begun by the other.

#include <memory>

#include "core/ports/persistence.h"
#include "sqlite/connection.h"
#include "sqlite/connection_set.h"
#include "sqlite/store_error.h"
#include "support/result.h"

namespace vostrel {

// What the stores need of a session: the connection its statements run on.
class SqliteSession {
 public:
  // A programming error (std::logic_error) once the session has ended.
  virtual Connection& connection() = 0;
  // The set the connection was lent by.
  virtual const ConnectionSet& connection_set() const = 0;

 protected:
  ~SqliteSession() = default;
};

class SqliteReadSession final : public PortSession, public SqliteSession {
 public:
  // On a reader connection, "BEGIN": every statement of the session then
  // reads the one snapshot its first statement takes. On the shared
  // connection nothing needs beginning: no other session runs until this one
  // ends.
  static Result<std::unique_ptr<SqliteReadSession>, SqliteStoreError> begin(ConnectionSet& set);

  SqliteReadSession(const SqliteReadSession&) = delete;
  SqliteReadSession& operator=(const SqliteReadSession&) = delete;
  // "COMMIT" gives the snapshot up (its outcome cannot be reported from here:
  // a reader left inside a transaction is closed instead of reused); the
  // connection goes back to its set.
  ~SqliteReadSession() override;

  Connection& connection() override { return lease_.connection(); }
  const ConnectionSet& connection_set() const override { return lease_.set(); }

 private:
  SqliteReadSession(ConnectionLease lease, bool began);

  ConnectionLease lease_;
  bool began_;
};

// The connection of `session`, which must be a session of `set` that has not
// ended; anything else is a programming error (std::logic_error).
Connection& session_connection(PortSession& session, const ConnectionSet& set);

}  // namespace vostrel
