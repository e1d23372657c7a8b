#include "sqlite/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "sqlite/migrations.h"
#include "sqlite/schema/indexes.h"
#include "sqlite/schema/v1_initial.h"
#include "sqlite/schema/v2_pending_adjudications.h"
#include "sqlite/store.h"
#include "sqlite_fixtures.h"

namespace vostrel {
namespace {

using sqlite_testing::column_raw;
using sqlite_testing::exec_raw;
using sqlite_testing::TempDir;
using Names = std::vector<std::string>;

// The specified tables, the cuts of valid time, and recall's words (a
// full-text index and its shadow tables) and embeddings.
const Names kAllTables = {"claim_edges",         "claim_embeddings",    "claim_word_docs",
                          "claim_words",         "claim_words_config",  "claim_words_data",
                          "claim_words_docsize", "claim_words_idx",     "claims",
                          "ledger_entries",      "pending_adjudications", "valid_time_cuts",
                          "validity_assertions"};
// Holds only names with the idx_ prefix, sorted by name, because that is exactly what indexes()
// returns; indexes SQLite makes automatically for keys are never compared.
const Names kAllIndexes = {"idx_claim_embeddings_agent_model",
                           "idx_claims_provenance",        "idx_claims_subject_line",
                           "idx_edges_from",               "idx_edges_to",
                           "idx_ledger_agent_claim",       "idx_ledger_agent_kind_claim",
                           "idx_ledger_agent_time",        "idx_pending_adj_agent_id",
                           "idx_pending_adj_expires_at",   "idx_valid_time_cuts_target",
                           "idx_validity_assertions_target"};

// Sorted by name so the result can be compared with kAllTables as a whole vector, including the
// full-text shadow tables.
Names tables(sqlite3* db) {
  return column_raw(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
}
// The LIKE filter leaves out SQLite's automatic sqlite_autoindex_ entries, which depend on the
// table definitions and not on the index statements.
Names indexes(sqlite3* db) {
  return column_raw(
      db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
}
bool has_column(sqlite3* db, std::string_view table, std::string_view column) {
  const auto rows = column_raw(db, "SELECT name FROM pragma_table_info('" + std::string(table) +
                                       "') WHERE name = '" + std::string(column) + "'");
  return !rows.empty();
}
std::string pragma(sqlite3* db, std::string_view name) {
  const auto rows = column_raw(db, "PRAGMA " + std::string(name));
  return rows.empty() ? "" : rows[0];
}

// A database file prepared by hand with a plain SQLite handle, then closed.
void prepare_file(const std::string& path, const std::vector<std::string_view>& batches) {
  // The ASSERT returns only from this helper on failure, so the calling test goes on to open
  // whatever file exists at the path.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  Db db(raw);
  for (auto batch : batches) exec_raw(db.get(), batch);
}

// Names only columns that exist in the version 1 claims table, so the same row can be inserted
// into files of every version; every later column keeps its default value, which the migration
// test checks.
constexpr std::string_view kV1ClaimRow =
    "INSERT INTO claims (claim_id, agent_id, subject, predicate, value, provenance_label, "
    "tx_time, valid_time_start) VALUES ('11111111-1111-4111-8111-111111111111', 'a-1', 'alice', "
    "'city', '\"Paris\"', 'External_UserAsserted', '2024-05-03T10:15:00+00:00', "
    "'2020-01-01T00:00:00+00:00');";

// A file that does not exist yet goes through every step, from no schema up to version 3, in a
// single open.
TEST(SqliteConnectionTest, NewFileIsCreatedAtVersion3WithTheFullSchemaAndSettings) {
  TempDir dir;
  const auto path = dir.path("new.db");
  auto connection = Connection::open(path);
  ASSERT_TRUE(connection) << connection.error().display();
  sqlite3* db = connection->handle();

  EXPECT_EQ(tables(db), kAllTables);
  EXPECT_EQ(indexes(db), kAllIndexes);
  EXPECT_TRUE(has_column(db, "claims", "valid_time_start_granularity"));
  EXPECT_TRUE(has_column(db, "claims", "valid_time_end_granularity"));
  EXPECT_EQ(pragma(db, "user_version"), "3");
  // These settings are connection-wide, so they hold only because open applies them on each
  // connection and not just when the file is created.
  EXPECT_EQ(pragma(db, "journal_mode"), "wal");
  EXPECT_EQ(pragma(db, "synchronous"), "2");  // FULL
  EXPECT_EQ(pragma(db, "foreign_keys"), "1");
  EXPECT_EQ(pragma(db, "busy_timeout"), "5000");
  // Partial index of the expiry sweep.
  const auto partial =
      column_raw(db, "SELECT sql FROM sqlite_master WHERE name = 'idx_pending_adj_expires_at'");
  ASSERT_EQ(partial.size(), 1u);
  // Only the WHERE clause is checked, so the expiry sweep scans just the rows that can still
  // expire.
  EXPECT_NE(partial[0].find("WHERE expires_at IS NOT NULL AND status = 'pending'"),
            std::string::npos);
}

TEST(SqliteConnectionTest, ReopeningKeepsDataAndVersion) {
  TempDir dir;
  const auto path = dir.path("again.db");
  {
    // The first connection is dropped at the end of this block, so the second open reads the row
    // from the file and does not share a live handle with the first.
    auto first = Connection::open(path);
    ASSERT_TRUE(first) << first.error().display();
    exec_raw(first->handle(), kV1ClaimRow);
  }
  auto second = Connection::open(path);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(column_raw(second->handle(), "SELECT subject FROM claims"), Names{"alice"});
  // A file that is already current is reopened without changing its stamp or duplicating its
  // indexes.
  EXPECT_EQ(pragma(second->handle(), "user_version"), "3");
  EXPECT_EQ(indexes(second->handle()), kAllIndexes);
}

TEST(SqliteConnectionTest, InMemoryDatabasesArePrivateAndMigrated) {
  // Each in-memory open makes a separate database, so a row written through one is never visible
  // through the other.
  auto one = Connection::open_in_memory();
  auto two = Connection::open_in_memory();
  ASSERT_TRUE(one && two);
  // The embeddings live in a database of their own, attached as "embeddings".
  Names main_tables = kAllTables;
  // std::erase removes the embeddings table from the expected list, because tables() reads only
  // the main schema.
  std::erase(main_tables, "claim_embeddings");
  EXPECT_EQ(tables(one->handle()), main_tables);
  // The attached schema holds exactly one table and its one index, and no other objects.
  EXPECT_EQ(column_raw(one->handle(),
                       "SELECT type || ' ' || name FROM embeddings.sqlite_master ORDER BY name"),
            (Names{"table claim_embeddings", "index idx_claim_embeddings_agent_model"}));
  EXPECT_EQ(pragma(one->handle(), "user_version"), "3");
  EXPECT_EQ(pragma(one->handle(), "foreign_keys"), "1");
  exec_raw(one->handle(), kV1ClaimRow);
  EXPECT_EQ(column_raw(one->handle(), "SELECT count(*) FROM claims"), Names{"1"});
  EXPECT_EQ(column_raw(two->handle(), "SELECT count(*) FROM claims"), Names{"0"});
}

TEST(SqliteConnectionTest, OlderVersionsMigrateForwardAndKeepTheirRows) {
  struct Case {
    const char* name;
    std::vector<std::string_view> batches;
  };
  // Each case stops one step short of the next version: version 1 has only the initial tables and
  // indexes, and version 2 adds the pending adjudications table. The row is inserted before the
  // stamp is written.
  const Case cases[] = {
      {"version 1",
       {schema::kV1Tables, schema::kV1Indexes, kV1ClaimRow, "PRAGMA user_version = 1;"}},
      {"version 2",
       {schema::kV1Tables, schema::kV1Indexes, schema::kV2PendingAdjudications, kV1ClaimRow,
        "PRAGMA user_version = 2;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path("old.db");
    prepare_file(path, c.batches);

    auto connection = Connection::open(path);
    ASSERT_TRUE(connection) << connection.error().display();
    sqlite3* db = connection->handle();
    EXPECT_EQ(tables(db), kAllTables);
    EXPECT_EQ(indexes(db), kAllIndexes);
    EXPECT_TRUE(has_column(db, "claims", "valid_time_start_granularity"));
    EXPECT_TRUE(has_column(db, "claims", "valid_time_end_granularity"));
    EXPECT_EQ(pragma(db, "user_version"), "3");

    // The connection is moved into the store, so the row is read back through the store's own
    // mapping and not through raw SQL.
    SqlitePersistenceStore store(std::move(*connection));
    auto line = store.load_subject_line(*store.begin_read().value(), "a-1", "alice", "city",
                                        std::nullopt);
    ASSERT_TRUE(line) << line.error().display();
    ASSERT_EQ(line->size(), 1u);
    const Claim& claim = line->front();
    EXPECT_EQ(claim.fact.value, Json("Paris"));
    EXPECT_EQ(claim.valid_time.start, Timestamp::from_civil(2020, 1, 1));
    // The granularity columns added by the version 3 step are NULL for the old row, and they come
    // back as no granularity.
    EXPECT_EQ(claim.valid_time.start_granularity, std::nullopt);
    EXPECT_EQ(claim.valid_time.end_granularity, std::nullopt);
    // Column defaults of the old row.
    EXPECT_EQ(claim.criticality, Criticality::Medium);
    EXPECT_EQ(claim.cardinality, Cardinality::Unknown);
    EXPECT_EQ(claim.confidence.value_confidence, 0.5f);
    EXPECT_TRUE(claim.derived_from.empty());
  }
}

TEST(SqliteConnectionTest, HalfAppliedVersion3StepCompletesOnNextOpen) {
  // A version 2 file on which only the first ALTER TABLE of the version 3 step
  // ran before the process stopped.
  TempDir dir;
  const auto path = dir.path("half.db");
  prepare_file(path, {schema::kV1Tables, schema::kV1Indexes, schema::kV2PendingAdjudications,
                      "ALTER TABLE claims ADD COLUMN valid_time_start_granularity TEXT;",
                      "PRAGMA user_version = 2;"});

  // The open succeeds even though valid_time_start_granularity already exists, so the step must
  // skip columns that are present instead of failing on a duplicate ALTER TABLE.
  auto connection = Connection::open(path);
  ASSERT_TRUE(connection) << connection.error().display();
  EXPECT_TRUE(has_column(connection->handle(), "claims", "valid_time_start_granularity"));
  EXPECT_TRUE(has_column(connection->handle(), "claims", "valid_time_end_granularity"));
  EXPECT_EQ(pragma(connection->handle(), "user_version"), "3");
}

TEST(SqliteConnectionTest, NewerVersionIsLeftUntouched) {
  TempDir dir;
  const auto path = dir.path("future.db");
  prepare_file(path, {"CREATE TABLE future_things (x);", "PRAGMA user_version = 7;"});

  auto connection = Connection::open(path);
  ASSERT_TRUE(connection) << connection.error().display();
  // No table or index of the current schema is added, and the open itself does not fail on the
  // unknown version.
  EXPECT_EQ(tables(connection->handle()), Names{"future_things"});
  EXPECT_TRUE(indexes(connection->handle()).empty());
  EXPECT_EQ(pragma(connection->handle(), "user_version"), "7");
}

// A file the engine did not give the cuts table to (here one of version 3
// whose table was dropped after the open that made it) reads as holding no
// cuts; the next open that may write gives it the table again.
TEST(SqliteConnectionTest, AFileWithoutTheCutsTableReadsAsHoldingNoCuts) {
  TempDir dir;
  const auto path = dir.path("older.db");
  prepare_file(path, {schema::kV1Tables, schema::kV1Indexes, schema::kV2PendingAdjudications,
                      kV1ClaimRow, "PRAGMA user_version = 2;"});
  {
    auto connection = Connection::open(path);
    ASSERT_TRUE(connection) << connection.error().display();
    // The table is dropped after this open has already stamped the file with version 3.
    exec_raw(connection->handle(), "DROP TABLE valid_time_cuts;");
    SqlitePersistenceStore store(std::move(*connection));
    // The store treats the missing table as empty and returns success with no cuts, not an error.
    auto cuts = store.load_valid_time_cuts(*store.begin_read().value(), "a-1", "alice", "city");
    ASSERT_TRUE(cuts) << cuts.error().display();
    EXPECT_TRUE(cuts->empty());
  }
  // The table comes back even though the stamp already says 3, so an open that may write checks
  // for missing tables and does not rely on the version alone.
  auto reopened = Connection::open(path);
  ASSERT_TRUE(reopened) << reopened.error().display();
  EXPECT_EQ(tables(reopened->handle()), kAllTables);
  EXPECT_EQ(pragma(reopened->handle(), "user_version"), "3");
}

TEST(SqliteConnectionTest, NegativeUserVersionFailsAsMigrationErrorAndChangesNothing) {
  TempDir dir;
  const auto path = dir.path("negative.db");
  prepare_file(path, {"PRAGMA user_version = -1;"});

  auto connection = Connection::open(path);
  // Reading the stamp rejects -1 as out of range before any schema statement runs.
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().kind(), SqliteStoreError::Kind::Migration);
  EXPECT_EQ(connection.error().display(),
            "Migration error: SQLite error during migration: Integer -1 is out of range at index 0");

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  Db db(raw);
  // The reopen with a plain handle shows that no table was created and the stamp stayed at -1.
  EXPECT_TRUE(tables(db.get()).empty());
  EXPECT_EQ(pragma(db.get(), "user_version"), "-1");
}

TEST(SqliteConnectionTest, UnopenablePathsFailAsSqliteErrors) {
  TempDir dir;
  const auto garbage = dir.path("garbage.db");
  {
    std::ofstream out(garbage, std::ios::binary);
    // 4096 bytes of 'x' fill a whole page with data that cannot be a valid SQLite header.
    out << std::string(4096, 'x');
  }
  struct Case {
    const char* name;
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"missing directory", dir.path("no/such/dir/x.db"), "SQLite error: unable to open database file"},
      {"not a database", garbage, "SQLite error: file is not a database"},
      {"embedded NUL", dir.path("a") + std::string(1, '\0') + "b.db",
       "SQLite error: database path contains a NUL character at position " +
           std::to_string(dir.path("a").size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each path fails at open time with a Sqlite error and not a Migration error, because no
    // migration step ever starts. In the NUL case, if dir.path("a") were 8 characters long, the
    // NUL would sit at index 8, which is the position the message reports.
    auto connection = Connection::open(c.path);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().kind(), SqliteStoreError::Kind::Sqlite);
    EXPECT_EQ(connection.error().display(), c.want);
  }
}

TEST(SqliteConnectionTest, MigrationStepFailureIsReportedAndLeavesTheLastStamp) {
  // A version 1 file whose claims table lacks a column the version 1 indexes
  // need cannot be repaired by the step; the open fails as a Migration error
  // and the version stays where it was.
  TempDir dir;
  const auto path = dir.path("broken.db");
  // The lone claims table has only claim_id, so the version 1 statements that create tables run,
  // and the first index statement that names agent_id fails.
  prepare_file(path, {"CREATE TABLE claims (claim_id TEXT PRIMARY KEY);", "PRAGMA user_version = 0;"});

  auto connection = Connection::open(path);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().kind(), SqliteStoreError::Kind::Migration);
  EXPECT_EQ(connection.error().display(),
            "Migration error: SQLite error during migration: no such column: agent_id");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  Db db(raw);
  // The stamp is written only after a step finishes, so a step that fails partway leaves it at 0
  // and the next open runs the step again.
  EXPECT_EQ(pragma(db.get(), "user_version"), "0");
  // The statements before the failing one stay in effect.
  EXPECT_EQ(tables(db.get()),
            (Names{"claim_edges", "claims", "ledger_entries", "validity_assertions"}));
}

TEST(SqliteConnectionTest, SetUserVersionWritesTheHeaderField) {
  auto connection = Connection::open_in_memory();
  ASSERT_TRUE(connection);
  // Writes 12 to the header field directly, without running any migration.
  ASSERT_TRUE(set_user_version(*connection, 12));
  EXPECT_EQ(pragma(connection->handle(), "user_version"), "12");
  // read_user_version returns the stamp as an unsigned value, which is why 12u is compared.
  EXPECT_EQ(read_user_version(*connection).value(), 12u);
}

}  // namespace
}  // namespace vostrel
