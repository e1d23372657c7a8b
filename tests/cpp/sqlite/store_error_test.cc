/*
 * Checks the kind and display text of each SqliteStoreError constructor. It also checks that the
 * SQLite or migration cause stays reachable, including after wrapping in a PortError. The
 * error-text expectations tie each kind to its fixed text prefix.
 */
#include "sqlite/store_error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/port_error.h"

namespace vostrel {
namespace {

TEST(SqliteStoreErrorTest, DisplayTexts) {
  const SqliteError locked{SQLITE_BUSY, "database is locked"};
  struct Case {
    SqliteStoreError error;
    SqliteStoreError::Kind kind;
    std::string want;
  };
  // row_mapping reports Kind::Sqlite, not Mapping, and its text has the column-type form shown.
  const Case cases[] = {
      {SqliteStoreError(locked), SqliteStoreError::Kind::Sqlite, "SQLite error: database is locked"},
      {SqliteStoreError(MigrationError(locked)), SqliteStoreError::Kind::Migration,
       "Migration error: SQLite error during migration: database is locked"},
      {SqliteStoreError::mapping("request_payload serialization: bad"),
       SqliteStoreError::Kind::Mapping, "Mapping error: request_payload serialization: bad"},
      {SqliteStoreError::txn_already_open(), SqliteStoreError::Kind::TxnAlreadyOpen,
       "a transaction is already open on this store; commit or rollback before beginning a new "
       "one"},
      {SqliteStoreError::writer_busy(locked, 5000), SqliteStoreError::Kind::WriterBusy,
       "the database is busy with another writer (waited 5000 ms for the write lock)"},
      {SqliteStoreError::row_mapping("claim_id UUID parse: bad"), SqliteStoreError::Kind::Sqlite,
       "SQLite error: Invalid column type Text at index: 0, name: claim_id UUID parse: bad"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the expected text, since the cases are otherwise unnamed.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.display(), c.want);
  }
}

TEST(SqliteStoreErrorTest, CausesAreKeptAndSurviveThePortWrapper) {
  const SqliteError unique{SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: claims.claim_id"};
  // Wrapping in a PortError keeps the concrete error, which get<SqliteStoreError>() recovers.
  const PortError wrapped{SqliteStoreError(unique)};
  const auto* error = wrapped.get<SqliteStoreError>();
  ASSERT_NE(error, nullptr);
  ASSERT_NE(error->sqlite_error(), nullptr);
  EXPECT_EQ(*error->sqlite_error(), unique);
  EXPECT_EQ(error->migration_error(), nullptr);
  EXPECT_EQ(wrapped.display(), "SQLite error: UNIQUE constraint failed: claims.claim_id");

  // A migration error holds its SQLite cause inside itself, so the top-level sqlite_error() stays
  // null.
  const SqliteStoreError migration{MigrationError(unique)};
  ASSERT_NE(migration.migration_error(), nullptr);
  EXPECT_EQ(migration.migration_error()->sqlite_error(), unique);
  EXPECT_EQ(migration.sqlite_error(), nullptr);

  const SqliteError locked{SQLITE_BUSY, "database is locked"};
  // writer_busy keeps the SQLite error that caused it, alongside the wait time.
  const SqliteStoreError busy = SqliteStoreError::writer_busy(locked, 20);
  ASSERT_NE(busy.sqlite_error(), nullptr);
  EXPECT_EQ(*busy.sqlite_error(), locked);
}

}  // namespace
}  // namespace vostrel
