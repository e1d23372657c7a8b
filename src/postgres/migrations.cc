/*
 * Brings the database's schema up to the version this engine knows, then runs the words backfill
 * on every open. migrate_pg_schema first calls migrate_to_current, which reads the version without
 * locks and returns at once when it already matches. Otherwise migrate_to_current begins a
 * transaction in which migrate_locked takes the migration lock, creates the version table if
 * needed, rereads the version, runs each missing step in order and stamps the new version. A
 * failure inside the transaction rolls it back. A version above the known one is refused as
 * SchemaTooNew, both before the lock and after it.
 */
#include "postgres/migrations.h"

#include <string>

#include "postgres/schema.h"

namespace vostrel {

namespace {

// The version under the migration lock, inside the migration's transaction.
Result<std::int64_t, PgError> locked_version(PgConnection& connection) {
  // The lock comes before the table is created and the version reread. A second process waiting
  // here therefore sees the first one's committed version and runs no step twice.
  if (auto locked = connection.execute(pg_schema::kMigrationLock); !locked)
    return std::unexpected(std::move(locked.error()));
  if (auto made = connection.execute(pg_schema::kCreateVersionTable); !made)
    return std::unexpected(std::move(made.error()));
  // The version read before BEGIN may be stale; this reread under the lock is the one the steps
  // start from.
  return read_pg_schema_version(connection);
}

Result<void, PgError> stamp(PgConnection& connection, std::int64_t version) {
  // Every row is cleared before the insert so the table keeps one row; read_pg_schema_version
  // takes max(version), so stale rows would only accumulate.
  if (auto cleared = connection.execute("DELETE FROM vostrel_schema_version"); !cleared)
    return cleared;
  PgParams params;
  params.bind_int64(1, version);
  auto inserted = connection.run("INSERT INTO vostrel_schema_version (version) VALUES ($1)", params);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return {};
}

// Runs inside the open transaction; the caller commits or rolls back.
Result<void, PgStoreError> migrate_locked(PgConnection& connection) {
  auto version = locked_version(connection);
  if (!version) return std::unexpected(PgStoreError::migration(std::move(version.error())));
  if (*version > pg_schema::kVersion)
    return std::unexpected(PgStoreError::schema_too_new(*version, pg_schema::kVersion));
  // kSteps is indexed by the version a step starts from. For example, at version 1 with kVersion
  // 3, kSteps[1] and then kSteps[2] run. A failing step stops the loop before any stamp, and the
  // caller rolls back.
  for (std::int64_t step = *version; step < pg_schema::kVersion; ++step) {
    if (auto done = connection.execute(pg_schema::kSteps[static_cast<std::size_t>(step)]); !done)
      return std::unexpected(PgStoreError::migration(std::move(done.error())));
  }
  // When the reread already equals kVersion (another process migrated while this one waited for
  // the lock), no step ran and nothing is stamped.
  if (*version < pg_schema::kVersion) {
    if (auto stamped = stamp(connection, pg_schema::kVersion); !stamped)
      return std::unexpected(PgStoreError::migration(std::move(stamped.error())));
  }
  return {};
}

}  // namespace

Result<std::int64_t, PgError> read_pg_schema_version(PgConnection& connection) {
  // The table is checked first so that a database never migrated reads as 0 instead of failing on
  // a missing relation.
  auto table = connection.run("SELECT to_regclass('vostrel_schema_version') IS NOT NULL");
  if (!table) return std::unexpected(std::move(table.error()));
  if (PQgetvalue(table->get(), 0, 0)[0] == 0) return 0;  // the boolean false
  auto found = connection.run("SELECT max(version) FROM vostrel_schema_version");
  if (!found) return std::unexpected(std::move(found.error()));
  auto version = PgRow(found->get(), 0).column_optional_int64(0);
  if (!version) return std::unexpected(std::move(version.error()));
  // max over an empty table is NULL and comes back with no value, so a table without rows also
  // reads as version 0.
  return version->value_or(0);
}

namespace {

Result<void, PgStoreError> migrate_to_current(PgConnection& connection) {
  auto current = read_pg_schema_version(connection);
  if (!current) return std::unexpected(PgStoreError::migration(std::move(current.error())));
  if (*current == pg_schema::kVersion) return {};
  if (*current > pg_schema::kVersion)
    return std::unexpected(PgStoreError::schema_too_new(*current, pg_schema::kVersion));

  if (auto begun = connection.execute("BEGIN"); !begun)
    return std::unexpected(PgStoreError::migration(std::move(begun.error())));
  auto migrated = migrate_locked(connection);
  if (!migrated) {
    (void)connection.execute("ROLLBACK");  // the migration's own error is the one to report
    return migrated;
  }
  // A failed COMMIT is reported as a migration error like the other failures in this path.
  if (auto committed = connection.execute("COMMIT"); !committed)
    return std::unexpected(PgStoreError::migration(std::move(committed.error())));
  return {};
}

}  // namespace

Result<void, PgStoreError> migrate_pg_schema(PgConnection& connection) {
  if (auto migrated = migrate_to_current(connection); !migrated) return migrated;
  // The backfill runs on every open, even when the schema was already current, and outside the
  // migration transaction.
  if (auto indexed = connection.execute(pg_schema::kWordsBackfill); !indexed)
    return std::unexpected(PgStoreError::migration(std::move(indexed.error())));
  return {};
}

}  // namespace vostrel
