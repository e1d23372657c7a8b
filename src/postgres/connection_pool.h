#pragma once

// The connections of one engine's PostgreSQL database, shared by its claim
// store and its pending store, lent out one session at a time.
//
// Connections are opened on demand and a few are kept idle for the next
// session; a connection given back broken (the server went away) or still
// inside a transaction is closed instead of kept. The pool also tracks the
// one write transaction a store may have open: a second begin while it is
// open fails with TxnAlreadyOpen (the caller would be nesting transactions,
// or bypassing the engine handle, which runs one write at a time).

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "postgres/connection.h"
#include "postgres/pg_error.h"
#include "support/result.h"

namespace vostrel {

class PgConnectionPool;

// A connection lent out for the life of one session; given back when the
// lease is destroyed. Move-only; used by one thread at a time.
class PgLease {
 public:
  PgLease(PgLease&&) noexcept = default;
  PgLease& operator=(PgLease&&) = delete;
  ~PgLease();

  PgConnection& connection() const { return *connection_; }
  const PgConnectionPool& pool() const { return *pool_; }

 private:
  friend class PgConnectionPool;
  PgLease(std::shared_ptr<PgConnectionPool> pool, std::unique_ptr<PgConnection> connection)
      : pool_(std::move(pool)), connection_(std::move(connection)) {}

  std::shared_ptr<PgConnectionPool> pool_;  // null once moved from
  std::unique_ptr<PgConnection> connection_;
};

class PgConnectionPool : public std::enable_shared_from_this<PgConnectionPool> {
 public:
  // How long a writer waits for another writer of the same agent (the
  // database's lock timeout) before it gives up with WriterBusy.
  static constexpr int kLockTimeoutMs = 5000;
  // Idle connections kept for later sessions.
  static constexpr std::size_t kMaxIdle = 4;

  // A pool around `first`, an open, migrated connection to `dsn`.
  static std::shared_ptr<PgConnectionPool> make(std::string dsn, PgConnection first);

  // An idle connection, or a newly opened one (which can fail as connecting
  // can).
  Result<PgLease, PgStoreError> lease();
  // Closes every idle connection: after one was found broken, the others
  // were most likely cut off by the same server restart.
  void discard_idle();

  // The write transaction's slot: claim() fails with TxnAlreadyOpen while
  // it is taken; release() frees it.
  Result<void, PgStoreError> claim_writer();
  void release_writer();

 private:
  PgConnectionPool(std::string dsn, PgConnection first);
  friend class PgLease;
  void give_back(std::unique_ptr<PgConnection> connection) noexcept;

  const std::string dsn_;  // fixed at construction
  std::mutex mutex_;
  // guarded by mutex_
  std::vector<std::unique_ptr<PgConnection>> idle_;
  bool writer_taken_ = false;
};

}  // namespace vostrel
