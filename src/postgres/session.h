#pragma once

// The sessions of the PostgreSQL stores.
//
// A read session runs in "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY":
// its first statement takes a snapshot of what is committed, and every later
// statement of the session reads that same snapshot. It never waits for, and
// never fails because of, a write in progress.
//
// A write transaction runs in READ COMMITTED and first takes the agent's
// transaction-scoped advisory lock (pg_advisory_xact_lock on a 64-bit hash of
// the agent text), before it reads anything it decides on. Every writer of
// the agent, in any process on any host, takes the same lock, so the writes
// of one agent run one at a time and each sees everything the one before it
// committed; writers of different agents run in parallel. READ COMMITTED is
// what makes that so: each statement reads what is committed when it starts,
// which, once the lock is held, includes every earlier write of the agent. A
// REPEATABLE READ snapshot would be taken by the lock statement itself,
// before the wait, and miss the write it waited for. The lock is held until
// COMMIT or ROLLBACK. Waiting for it is bounded by the lock timeout; past
// it, WriterBusy.
//
// A connection the server dropped (a restart, a network cut) is found when
// the session first talks to the server: a write transaction's begin is then
// retried once on a new connection, and a read session's first statement
// (which carries its BEGIN) once on the connection re-established, so the
// next call after a restart works. Nothing is retried once a session has
// done work. A COMMIT whose connection is lost has an unknown outcome and is
// reported so (OutcomeUnknown), never as success.

#include <memory>
#include <optional>

#include "core/ports/persistence.h"
#include "postgres/connection_pool.h"
#include "postgres/pg_error.h"
#include "support/result.h"

namespace vostrel {

// What the stores need of a session: the connection its statements run on.
class PgSession {
 public:
  // A programming error (std::logic_error) once the session has ended.
  virtual PgConnection& connection() = 0;
  virtual const PgConnectionPool& pool() const = 0;

 protected:
  ~PgSession() = default;
};

class PgReadSession final : public PortSession, public PgSession {
 public:
  static Result<std::unique_ptr<PgReadSession>, PgStoreError> begin(PgConnectionPool& pool);

  PgReadSession(const PgReadSession&) = delete;
  PgReadSession& operator=(const PgReadSession&) = delete;
  // "COMMIT" gives the snapshot up, sent without waiting for its answer; a
  // connection left inside a transaction is closed by the pool instead of
  // kept.
  ~PgReadSession() override;

  PgConnection& connection() override { return lease_.connection(); }
  const PgConnectionPool& pool() const override { return lease_.pool(); }

 private:
  explicit PgReadSession(PgLease lease) : lease_(std::move(lease)) {}
  PgLease lease_;
};

class PgTxn final : public PortTxn, public PgSession {
 public:
  // Claims the pool's writer slot (TxnAlreadyOpen while taken), then BEGIN
  // and the agent's advisory lock.
  static Result<std::unique_ptr<PgTxn>, PgStoreError> begin(PgConnectionPool& pool, AgentId agent);

  PgTxn(const PgTxn&) = delete;
  PgTxn& operator=(const PgTxn&) = delete;
  // Discarded while open: ROLLBACK, outcome ignored.
  ~PgTxn() override;

  const AgentId& agent_id() const override { return agent_id_; }

  // COMMIT. A failure writes nothing, except when the connection was lost
  // during the COMMIT: then the outcome is unknown (OutcomeUnknown). A
  // transaction the server had already aborted (an earlier statement in it
  // failed) answers COMMIT with a rollback: reported as a failure too.
  Result<void, PgStoreError> commit();
  // ROLLBACK. A connection lost meanwhile has rolled back on the server.
  Result<void, PgStoreError> rollback();

  // Throws std::logic_error once committed or rolled back.
  PgConnection& connection() override;
  const PgConnectionPool& pool() const override { return *pool_; }

 private:
  PgTxn(PgConnectionPool& pool, PgLease lease, AgentId agent);
  void finish() noexcept;

  AgentId agent_id_;
  PgConnectionPool* pool_;
  std::optional<PgLease> lease_;  // empty once finished
};

// The 64-bit key of an agent's advisory lock: FNV-1a over the agent's bytes,
// the same in every process and on every host.
std::int64_t agent_lock_key(const AgentId& agent);

// The connection of `session`, which must be a live session of `pool`;
// anything else is a programming error (std::logic_error).
PgConnection& pg_session_connection(PortSession& session, const PgConnectionPool& pool);

}  // namespace vostrel
