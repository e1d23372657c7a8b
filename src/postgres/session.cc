#include "postgres/session.h"

#include <stdexcept>
#include <utility>

#include "postgres/queries.h"

namespace vostrel {

namespace {

constexpr std::string_view kLockNotAvailable = "55P03";

// Leases a connection and runs `start(PgConnection&)` on it (the statements
// that begin a session). A connection found broken there is dropped with the
// other idle ones and the start is tried once more on a new connection.
template <class Start>
Result<PgLease, PgStoreError> leased_and_started(PgConnectionPool& pool, Start&& start) {
  for (int attempt = 0;; ++attempt) {
    auto lease = pool.lease();
    if (!lease) return std::unexpected(std::move(lease.error()));
    auto started = start(lease->connection());
    if (started) return std::move(*lease);
    if (attempt > 0 || !lease->connection().broken()) return std::unexpected(std::move(started.error()));
    pool.discard_idle();
  }
}

}  // namespace

std::int64_t agent_lock_key(const AgentId& agent) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : agent) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return static_cast<std::int64_t>(hash);
}

// ---- read sessions

Result<std::unique_ptr<PgReadSession>, PgStoreError> PgReadSession::begin(PgConnectionPool& pool) {
  auto lease = pool.lease();
  if (!lease) return std::unexpected(std::move(lease.error()));
  lease->connection().begin_with_next_statement("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  return std::unique_ptr<PgReadSession>(new PgReadSession(std::move(*lease)));
}

PgReadSession::~PgReadSession() {
  // Nothing to lose in a read-only transaction: its COMMIT is not waited for
  // (see PgConnection::end_read_transaction).
  lease_.connection().end_read_transaction();
}

// ---- write transactions

PgTxn::PgTxn(PgConnectionPool& pool, PgLease lease, AgentId agent)
    : agent_id_(std::move(agent)), pool_(&pool), lease_(std::move(lease)) {}

Result<std::unique_ptr<PgTxn>, PgStoreError> PgTxn::begin(PgConnectionPool& pool, AgentId agent) {
  if (auto claimed = pool.claim_writer(); !claimed) return std::unexpected(std::move(claimed.error()));
  PgParams key;
  key.bind_int64(1, agent_lock_key(agent));
  auto lease = leased_and_started(pool, [&](PgConnection& connection) -> Result<void, PgStoreError> {
    // BEGIN and the lock in one exchange with the server.
    connection.begin_with_next_statement("BEGIN ISOLATION LEVEL READ COMMITTED");
    auto locked = connection.run(pg_queries::kAdvisoryLock, key);
    if (locked) return {};
    PgError error = std::move(locked.error());
    // The lock's failure is the one to report.
    if (!connection.broken() && connection.in_transaction()) (void)connection.execute("ROLLBACK");
    if (error.sqlstate == kLockNotAvailable)
      return std::unexpected(
          PgStoreError::writer_busy(std::move(error), connection.lock_timeout_ms()));
    return std::unexpected(PgStoreError(std::move(error)));
  });
  if (!lease) {
    pool.release_writer();
    return std::unexpected(std::move(lease.error()));
  }
  return std::unique_ptr<PgTxn>(new PgTxn(pool, std::move(*lease), std::move(agent)));
}

PgConnection& PgTxn::connection() {
  if (!lease_) throw std::logic_error("PgTxn: connection must be present (not yet consumed)");
  return lease_->connection();
}

void PgTxn::finish() noexcept {
  lease_.reset();  // back to the pool (closed if broken or still in a transaction)
  pool_->release_writer();
}

Result<void, PgStoreError> PgTxn::commit() {
  if (!lease_) throw std::logic_error("PgTxn: connection must be present");
  PgConnection& connection = lease_->connection();
  auto done = connection.run("COMMIT");
  Result<void, PgStoreError> outcome;
  if (!done) {
    if (connection.broken())
      outcome = std::unexpected(PgStoreError::outcome_unknown(std::move(done.error())));
    else
      outcome = std::unexpected(PgStoreError(std::move(done.error())));
    if (!connection.broken() && connection.in_transaction()) (void)connection.execute("ROLLBACK");
  } else if (std::string_view(PQcmdStatus(done->get())) != "COMMIT") {
    outcome = std::unexpected(PgStoreError(PgError{
        "25P02", "the transaction was rolled back: a statement in it had failed"}));
  }
  finish();
  return outcome;
}

Result<void, PgStoreError> PgTxn::rollback() {
  if (!lease_) throw std::logic_error("PgTxn: connection must be present");
  PgConnection& connection = lease_->connection();
  auto done = connection.execute("ROLLBACK");
  const bool lost = connection.broken();
  finish();
  if (!done && !lost) return std::unexpected(PgStoreError(std::move(done.error())));
  return {};
}

PgTxn::~PgTxn() {
  if (!lease_) return;
  // Discarded without commit or rollback: only a fatal error on the way does
  // that. The outcome cannot be reported from here.
  (void)lease_->connection().execute("ROLLBACK");
  finish();
}

PgConnection& pg_session_connection(PortSession& session, const PgConnectionPool& pool) {
  auto* pg = dynamic_cast<PgSession*>(&session);
  if (pg == nullptr) throw std::logic_error("PgSession: not a session of a PostgreSQL store");
  PgConnection& connection = pg->connection();
  if (&pg->pool() != &pool) throw std::logic_error("PgSession: a session of another database");
  return connection;
}

}  // namespace vostrel
