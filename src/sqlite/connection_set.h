#pragma once

// The connections of one engine's database, shared by its claim store and its
// pending store, lent out one session at a time.
//
// A database file in WAL mode gets one write connection, lent to one write
// transaction at a time, and reader connections opened on demand and kept in
// a small free list: each read session holds one for its whole life, so reads
// on several threads run in parallel, and none waits for a writer (WAL gives
// every read transaction the last committed state).
//
// A database that lives in memory cannot be opened a second time, and one
// that is not in WAL mode would make readers wait for the writer at the file
// lock anyway: such a database keeps the one connection it was opened with,
// and every session, read or write, takes it for its whole life, in arrival
// order. A read then waits for an open write transaction to end; that wait is
// short, since no transaction waits on anything outside the database (the
// oracle is asked between transactions).
//
// An earlier design had one connection in a slot that a write transaction
// emptied, and every read that found the slot empty failed at once: under a
// steady writer nearly every read failed.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sqlite/connection.h"
#include "sqlite/store_error.h"
#include "support/fair_mutex.h"
#include "support/result.h"

namespace vostrel {

class ConnectionSet;

// A connection lent out for the life of one session; given back to its set
// when the lease is destroyed. Move-only; used by one thread at a time.
class ConnectionLease {
 public:
  ConnectionLease(ConnectionLease&&) noexcept = default;
  ConnectionLease& operator=(ConnectionLease&&) = delete;
  ConnectionLease(const ConnectionLease&) = delete;
  ConnectionLease& operator=(const ConnectionLease&) = delete;
  ~ConnectionLease();

  Connection& connection() const { return *connection_; }
  const ConnectionSet& set() const { return *set_; }

 private:
  friend class ConnectionSet;
  enum class Kind { Reader, Writer, SharedRead, SharedWrite };
  ConnectionLease(std::shared_ptr<ConnectionSet> set, Kind kind, Connection* connection,
                  std::unique_ptr<Connection> owned = nullptr);

  std::shared_ptr<ConnectionSet> set_;  // null once moved from
  Kind kind_;
  Connection* connection_;
  std::unique_ptr<Connection> owned_;  // a pooled reader, while lent out
};

class ConnectionSet : public std::enable_shared_from_this<ConnectionSet> {
 public:
  // Builds the set around an open, migrated connection, which becomes the
  // write connection (or the one shared connection, see above).
  static std::shared_ptr<ConnectionSet> make(Connection connection);

  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;

  // A connection to read on: an idle reader, a newly opened one (which can
  // fail, as opening a file can), or the shared connection once every earlier
  // session on it has ended.
  Result<ConnectionLease, SqliteStoreError> lease_reader();
  // The write connection. Fails at once with TxnAlreadyOpen while it is lent
  // out (the caller would be nesting transactions, or bypassing the engine
  // handle, which runs one write at a time); on the shared connection it waits
  // for the sessions ahead of it otherwise.
  Result<ConnectionLease, SqliteStoreError> lease_writer();

  // True when every session takes the one connection in turn.
  bool shares_one_connection() const { return reader_file_.empty(); }

  // Diagnostics; snapshots that may be stale by the time they are read.
  std::size_t idle_readers() const;
  std::size_t sessions_waiting() const { return shared_turn_.waiter_count(); }

 private:
  explicit ConnectionSet(Connection connection);
  friend class ConnectionLease;
  void give_back(ConnectionLease& lease) noexcept;

  // fixed at construction
  std::string reader_file_;  // the file readers open; empty: one shared connection
  // Lent to one session at a time (writer_taken_, or shared_turn_); declared
  // before the readers, so that it closes last and checkpoints the log alone.
  Connection writer_;

  mutable std::mutex mutex_;
  // guarded by mutex_
  bool writer_taken_ = false;
  std::vector<std::unique_ptr<Connection>> idle_readers_;

  // The turn of the shared connection, held by a session for its whole life.
  FairMutex shared_turn_;
};

}  // namespace vostrel
