/*
 * Builds PostgreSQL-backed engine handles. open_pool opens one connection, migrates the schema on
 * it, and only then gives that connection to the pool, so no store ever runs against an unmigrated
 * schema. Both openers build their stores over that single shared pool. They pass a null vector
 * port and the default calibration, then attach a recall store on the same pool.
 */
#include "postgres/assembly.h"

#include <utility>

#include "core/calibration.h"
#include "core/ports/pending_adjudication.h"
#include "postgres/connection_pool.h"
#include "postgres/migrations.h"
#include "postgres/pending_store.h"
#include "postgres/recall_store.h"
#include "postgres/store.h"

namespace vostrel {

namespace {

Result<std::shared_ptr<PgConnectionPool>, PgStoreError> open_pool(const std::string& dsn) {
  // Opens with the pool's lock timeout, so the migration connection waits on locks for the same
  // time as pooled ones.
  auto connection = PgConnection::open(dsn, PgConnectionPool::kLockTimeoutMs);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (auto migrated = migrate_pg_schema(*connection); !migrated)
    return std::unexpected(std::move(migrated.error()));
  // The already-migrated connection becomes the pool's first, so opening connects only once.
  return PgConnectionPool::make(dsn, std::move(*connection));
}

// Every engine stores embeddings and answers recall, on the store's pool.
EngineHandle recalling(EngineHandle handle, std::shared_ptr<PgConnectionPool> pool) {
  // Gets its own reference to the pool, which it shares with the persistence and pending stores.
  return handle.with_recall(std::make_shared<PgRecallStore>(std::move(pool)));
}

}  // namespace

Result<EngineHandle, PgStoreError> open_postgres(const std::string& dsn) {
  auto pool = open_pool(dsn);
  if (!pool) return std::unexpected(std::move(pool.error()));
  // The persistence store copies the shared pool pointer; `*pool` stays usable for the recall
  // store below.
  auto store = std::make_shared<PgPersistenceStore>(*pool);
  return recalling(EngineHandle::make(std::move(store), nullptr, nullptr, default_calibration()),
                   std::move(*pool));
}

Result<EngineHandle, PgStoreError> open_postgres_with_oracle(const std::string& dsn,
                                                             std::shared_ptr<OraclePort> oracle) {
  auto pool = open_pool(dsn);
  // Returning drops `oracle`: a failed open keeps no reference to it.
  if (!pool) return std::unexpected(std::move(pool.error()));
  auto store = std::make_shared<PgPersistenceStore>(*pool);
  // Built on the same pool as the persistence store, so pending rows and ledger entries live in
  // one database and can share a transaction.
  auto pending = std::make_shared<PgPendingStore>(*pool);
  return recalling(EngineHandle::make_with_pending_store(std::move(store), std::move(oracle),
                                                         nullptr, std::move(pending),
                                                         default_calibration()),
                   std::move(*pool));
}

}  // namespace vostrel
