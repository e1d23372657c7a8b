#include "sqlite/migrations.h"

#include <limits>
#include <string>

#include "sqlite/schema/indexes.h"
#include "sqlite/schema/recall_tables.h"
#include "sqlite/schema/v1_initial.h"
#include "sqlite/schema/v2_pending_adjudications.h"
#include "sqlite/schema/v3_date_granularity.h"
#include "sqlite/schema/valid_time_cuts.h"

namespace vostrel {

namespace {

Result<bool, SqliteError> column_exists(Connection& connection, std::string_view table,
                                        std::string_view column) {
  auto stmt = connection.prepare_uncached("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_text(1, table);
  stmt->bind_text(2, column);
  return stmt->step();
}

// The version 3 step. A failure between its two ALTER TABLE statements leaves
// the first column in place at version 2; repeating the statement as written
// would then fail on every later open ("duplicate column name"), so each
// column is added only when it is not there yet. Another process opening the
// same new file may add it between the look and the ALTER TABLE: an ALTER
// that failed while the column is there after all has nothing left to do.
Result<void, SqliteError> add_date_granularity_columns(Connection& connection) {
  for (const auto& added : schema::kV3DateGranularityColumns) {
    auto exists = column_exists(connection, added.table, added.column);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) continue;
    if (auto altered = connection.execute_batch(added.statement); !altered) {
      auto added_meanwhile = column_exists(connection, added.table, added.column);
      if (!added_meanwhile || !*added_meanwhile) return altered;
    }
  }
  return {};
}

// Its statement is done with (and its read ended) when this returns, before
// the backfill asks for the write lock.
Result<bool, SqliteError> words_missing(Connection& connection) {
  auto stmt = connection.prepare_uncached(schema::kWordsMissing);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto row = stmt->step(); !row) return std::unexpected(std::move(row.error()));
  auto any = stmt->column_int64(0);
  if (!any) return std::unexpected(std::move(any.error()));
  return *any != 0;
}

Result<void, SqliteError> migrate_from(Connection& connection, std::uint32_t version,
                                       std::string_view embeddings_schema) {
  if (version < 1) {
    if (auto r = connection.execute_batch(schema::kV1Tables); !r) return r;
    if (auto r = connection.execute_batch(schema::kV1Indexes); !r) return r;
    if (auto r = set_user_version(connection, 1); !r) return r;
  }
  if (version < 2) {
    if (auto r = connection.execute_batch(schema::kV2PendingAdjudications); !r) return r;
    if (auto r = set_user_version(connection, 2); !r) return r;
  }
  if (version < 3) {
    if (auto r = add_date_granularity_columns(connection); !r) return r;
    if (auto r = set_user_version(connection, 3); !r) return r;
  }
  if (auto r = connection.execute_batch(schema::kLedgerLookupIndexes); !r) return r;
  if (auto r = connection.execute_batch(schema::kValidTimeCuts); !r) return r;
  if (auto r = connection.execute_batch(schema::kRecallTables); !r) return r;
  if (auto r = connection.execute_batch(schema::embedding_tables(embeddings_schema)); !r)
    return r;
  auto missing = words_missing(connection);
  if (!missing) return std::unexpected(std::move(missing.error()));
  if (!*missing) return {};
  return connection.execute_batch(schema::kWordsBackfill);
}

}  // namespace

Result<std::uint32_t, SqliteError> read_user_version(Connection& connection) {
  auto stmt = connection.prepare_uncached("PRAGMA user_version");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return 0u;  // unreachable: the pragma always answers one row
  auto value = stmt->column_int64(0);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(
        SqliteError{SQLITE_MISMATCH, "Integer " + std::to_string(*value) + " is out of range at index 0"});
  }
  return static_cast<std::uint32_t>(*value);
}

Result<void, SqliteError> set_user_version(Connection& connection, std::uint32_t version) {
  return connection.execute_batch("PRAGMA user_version = " + std::to_string(version) + ";");
}

Result<void, MigrationError> apply_migrations(Connection& connection,
                                              std::string_view embeddings_schema) {
  auto version = read_user_version(connection);
  if (!version) return std::unexpected(MigrationError(std::move(version.error())));
  if (*version > kSchemaVersion) return {};
  if (auto migrated = migrate_from(connection, *version, embeddings_schema); !migrated)
    return std::unexpected(MigrationError(std::move(migrated.error())));
  return {};
}

}  // namespace vostrel
