// The PostgreSQL adapter's own behaviour: opening and migrating, the DSN's
// password kept out of messages, sessions beside an open write, the per-agent
// write lock, lost connections, commits whose outcome is unknown, and stored
// texts that are exactly SQLite's.

#include <gtest/gtest.h>

#include <thread>

#include "../sqlite/sqlite_fixtures.h"
#include "core/ports/persistence.h"
#include "pg_fixtures.h"
#include "postgres/assembly.h"
#include "postgres/dsn_secrets.h"
#include "postgres/schema.h"
#include "postgres/queries.h"
#include "postgres/session.h"
#include "storage/record_rows.h"

namespace vostrel {
namespace {

using namespace pg_testing;
using sqlite_testing::at;
using sqlite_testing::make_claim;

template <class T>
std::string error_text(const PortResult<T>& result) {
  return result ? std::string("<ok>") : result.error().display();
}

// Every row of `sql` on the database `connection` is connected to, each
// column as text ("NULL" for NULL), read through a text-format query of a
// plain libpq connection with the same settings.
std::vector<std::vector<std::string>> rows_of(PgConnection& connection, const std::string& sql) {
  (void)connection;
  PGconn* raw = PQconnectdb(current_dsn().c_str());
  PGresult* result = PQexec(raw, sql.c_str());
  std::vector<std::vector<std::string>> out;
  if (PQresultStatus(result) != PGRES_TUPLES_OK) {
    ADD_FAILURE() << sql << ": " << PQerrorMessage(raw);
  } else {
    for (int row = 0; row < PQntuples(result); ++row) {
      std::vector<std::string> cells;
      for (int col = 0; col < PQnfields(result); ++col)
        cells.emplace_back(PQgetisnull(result, row, col) ? "NULL" : PQgetvalue(result, row, col));
      out.push_back(std::move(cells));
    }
  }
  PQclear(result);
  PQfinish(raw);
  return out;
}

class PgOpenTest : public PgTest {};

TEST_F(PgOpenTest, OpeningCreatesTheSchemaOnceAndKeepsTheData) {
  auto engine = open_postgres(dsn_);
  ASSERT_TRUE(engine) << engine.error().display();
  PgConnection connection = connect(dsn_);
  EXPECT_EQ(read_pg_schema_version(connection).value(), pg_schema::kVersion);
  const auto tables = rows_of(connection,
                              "SELECT table_name FROM information_schema.tables WHERE table_schema = "
                              "current_schema() ORDER BY table_name");
  EXPECT_EQ(tables, (std::vector<std::vector<std::string>>{{"claim_edges"}, {"claim_embeddings"}, {"claim_words"}, {"claims"}, {"ledger_entries"},
                                                             {"pending_adjudications"}, {"valid_time_cuts"},
                                                             {"validity_assertions"},
                                                             {"vostrel_schema_version"}}));
  ASSERT_TRUE(connection.execute("INSERT INTO vostrel_schema_version VALUES (0)"));  // a second row
  auto again = open_postgres(dsn_);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(rows_of(connection, "SELECT count(*) FROM vostrel_schema_version"),
            (std::vector<std::vector<std::string>>{{"2"}}));  // nothing migrated again
}

TEST_F(PgOpenTest, AVersion1DatabaseGainsTheLaterTables) {
  exec("CREATE TABLE vostrel_schema_version (version bigint NOT NULL); "
       "INSERT INTO vostrel_schema_version VALUES (1)");
  exec(std::string(pg_schema::kV1));
  auto engine = open_postgres(dsn_);
  ASSERT_TRUE(engine) << engine.error().display();
  PgConnection connection = connect(dsn_);
  EXPECT_EQ(read_pg_schema_version(connection).value(), pg_schema::kVersion);
  EXPECT_EQ(rows_of(connection, "SELECT count(*) FROM valid_time_cuts"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

// Claims written before the words existed are indexed on open: folded, and
// only from a value that reads as JSON.
TEST_F(PgOpenTest, ClaimsOfAnOlderDatabaseAreIndexedOnOpen) {
  exec("CREATE TABLE vostrel_schema_version (version bigint NOT NULL); "
       "INSERT INTO vostrel_schema_version VALUES (2)");
  exec(std::string(pg_schema::kV1));
  exec(std::string(pg_schema::kV2ValidTimeCuts));
  exec("INSERT INTO claims (claim_id, agent_id, subject, predicate, value, provenance_label, tx_time) "
       "VALUES ('c1', 'a', 'User', 'home', '{\"Straße\":[\"Zürich\",12]}', 'p', 't'), "
       "('c2', 'a', 'user', 'note', 'Zürich {', 'p', 't')");
  auto engine = open_postgres(dsn_);
  ASSERT_TRUE(engine) << engine.error().display();
  PgConnection connection = connect(dsn_);
  EXPECT_EQ(rows_of(connection, "SELECT claim_id, words::text FROM claim_words ORDER BY claim_id"),
            (std::vector<std::vector<std::string>>{{"c1", "'12':5 'home':2 'strasse':3 'user':1 "
                                                           "'zurich':4"},
                                                   {"c2", "'note':2 'user':1"}}));
}

TEST_F(PgOpenTest, ANewerSchemaIsRefusedAndLeftAlone) {
  exec("CREATE TABLE vostrel_schema_version (version bigint NOT NULL); "
       "INSERT INTO vostrel_schema_version VALUES (7)");
  auto engine = open_postgres(dsn_);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().display(),
            "Migration error: the database holds schema version 7, newer than the version this "
            "engine knows (3); it was left unchanged");
  PgConnection connection = connect(dsn_);
  EXPECT_EQ(rows_of(connection, "SELECT count(*) FROM information_schema.tables WHERE "
                                "table_schema = current_schema()"),
            (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(PgOpenTest, AFailedMigrationLeavesNothingHalfMade) {
  // A table of the schema's name that is not the schema's makes the first
  // index fail after the other tables were created.
  exec("CREATE TABLE claims (unrelated int)");
  auto engine = open_postgres(dsn_);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().display().rfind("Migration error: PostgreSQL error during migration: ", 0), 0u)
      << engine.error().display();
  PgConnection connection = connect(dsn_);
  EXPECT_EQ(rows_of(connection, "SELECT table_name FROM information_schema.tables WHERE "
                                "table_schema = current_schema()"),
            (std::vector<std::vector<std::string>>{{"claims"}}));
}

TEST(PgDsnTest, UnparsableAndUnreachableDsnsFailWithoutThePassword) {
  struct Case {
    const char* dsn;
    const char* starts;
  };
  for (const Case& c : {
           Case{"postgresql://agent:s3cretpw@127.0.0.1:1/db?connect_timeout=5", "PostgreSQL error: "},
           Case{"host=127.0.0.1 port=1 password=s3cretpw connect_timeout=5", "PostgreSQL error: "},
           Case{"postgresql://agent:s3cret%zzpw@host/db", "PostgreSQL error: "},
           Case{"host=x password='s3cret pw' bogus", "PostgreSQL error: "},
           Case{"password=s3cretpw nosuchkeyword=1", "PostgreSQL error: "},
       }) {
    SCOPED_TRACE(c.dsn);
    auto engine = open_postgres(c.dsn);
    ASSERT_FALSE(engine);
    const std::string text = engine.error().display();
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }
}

TEST(PgDsnTest, SecretsAreBlottedOutOrTheMessageWithheld) {
  EXPECT_EQ(without_dsn_secrets("bad token \"s3cr%65t\" in s3cret", "postgresql://u:s3cr%65t@h/d"),
            "bad token \"***\" in ***");
  EXPECT_EQ(without_dsn_secrets("near \"pw\"", "host=h password=pw"),
            "(details withheld: they may quote the password)");
  EXPECT_EQ(without_dsn_secrets("no secret here", "host=h password=longsecret"), "no secret here");
}

class PgSessionTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (IsSkipped()) return;
    pool_ = migrated_pool();
    store_ = std::make_shared<PgPersistenceStore>(pool_);
  }

  void commit_claim(const Claim& claim) {
    auto txn = store_->begin_atomic(claim.agent_id);
    ASSERT_TRUE(txn) << txn.error().display();
    ASSERT_TRUE(store_->append_claim(**txn, claim));
    auto done = store_->commit(std::move(*txn));
    ASSERT_TRUE(done) << done.error().display();
  }

  std::size_t line_size(const AgentId& agent) {
    auto session = store_->begin_read();
    EXPECT_TRUE(session) << error_text(session);
    auto line = store_->load_subject_line(**session, agent, "s", "p", std::nullopt);
    EXPECT_TRUE(line) << error_text(line);
    return line ? line->size() : 0;
  }

  std::shared_ptr<PgConnectionPool> pool_;
  std::shared_ptr<PgPersistenceStore> store_;
};

TEST_F(PgSessionTest, ReadsBesideAnOpenWriteSeeTheLastCommitAndOneSnapshot) {
  commit_claim(make_claim("a-1", "s", "p", at(0)));
  auto snapshot = store_->begin_read();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(store_->load_subject_line(**snapshot, "a-1", "s", "p", std::nullopt)->size(), 1u);

  auto txn = store_->begin_atomic("a-1");
  ASSERT_TRUE(txn) << txn.error().display();
  ASSERT_TRUE(store_->append_claim(**txn, make_claim("a-1", "s", "p", at(1))));
  EXPECT_EQ(line_size("a-1"), 1u);  // the open write is not seen, and not waited for
  EXPECT_EQ(store_->load_subject_line(**txn, "a-1", "s", "p", std::nullopt)->size(), 2u);
  EXPECT_EQ(error_text(store_->begin_atomic("a-2")),
            "a transaction is already open on this store; commit or rollback before beginning "
            "a new one");
  ASSERT_TRUE(store_->commit(std::move(*txn)));
  EXPECT_EQ(line_size("a-1"), 2u);
  // The older session keeps its snapshot.
  EXPECT_EQ(store_->load_subject_line(**snapshot, "a-1", "s", "p", std::nullopt)->size(), 1u);
}

TEST_F(PgSessionTest, WritersOfOtherAgentsDoNotWaitWritersOfTheSameAgentDo) {
  // Another process's writer of agent a-1, holding its lock.
  PgConnection other = connect(dsn_);
  PgParams key;
  key.bind_int64(1, agent_lock_key("a-1"));
  ASSERT_TRUE(other.execute("BEGIN"));
  ASSERT_TRUE(other.run("SELECT pg_advisory_xact_lock($1::bigint)", key));

  auto txn = store_->begin_atomic("a-2");
  ASSERT_TRUE(txn) << txn.error().display();
  ASSERT_TRUE(store_->rollback(std::move(*txn)));

  // The same agent waits for the lock timeout, then gives up with the busy text.
  EXPECT_EQ(error_text(store_->begin_atomic("a-1")),
            "the database is busy with another writer (waited 5000 ms for the write lock)");
  ASSERT_TRUE(other.execute("COMMIT"));
  auto after = store_->begin_atomic("a-1");
  ASSERT_TRUE(after) << after.error().display();
  ASSERT_TRUE(store_->rollback(std::move(*after)));
}

TEST_F(PgSessionTest, AWriterWaitsForTheOtherWriterOfItsAgentAndSeesItsCommit) {
  PgConnection other = connect(dsn_);
  PgParams key;
  key.bind_int64(1, agent_lock_key("a-1"));
  ASSERT_TRUE(other.execute("BEGIN"));
  ASSERT_TRUE(other.run("SELECT pg_advisory_xact_lock($1::bigint)", key));
  std::size_t seen = 0;
  std::thread writer([&] {
    auto txn = store_->begin_atomic("a-1");
    if (!txn) return;
    seen = store_->load_subject_line(**txn, "a-1", "s", "p", std::nullopt)->size();
    (void)store_->rollback(std::move(*txn));
  });
  // The other writer commits a claim while the first waits for the lock.
  PgParams claim;
  auto c = make_claim("a-1", "s", "p", at(0));
  record_rows::bind_claim(claim, c);
  ASSERT_TRUE(other.run(pg_queries::kInsertClaim, claim));
  ASSERT_TRUE(other.execute("COMMIT"));
  writer.join();
  EXPECT_EQ(seen, 1u);
}

TEST_F(PgSessionTest, ALostConnectionIsReplacedOnTheNextCallAndALostCommitIsNoSuccess) {
  commit_claim(make_claim("a-1", "s", "p", at(0)));
  auto txn = store_->begin_atomic("a-1");
  ASSERT_TRUE(txn);
  ASSERT_TRUE(store_->append_claim(**txn, make_claim("a-1", "s", "p", at(1))));
  // Every session of this test's store is cut off, the open write among
  // them, as a server restart would.
  ASSERT_TRUE(admin_->execute(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" +
      schema_ + "'"));
  const std::string text = error_text(store_->commit(std::move(*txn)));
  EXPECT_EQ(text.rfind("PostgreSQL error: the connection was lost during COMMIT, so whether the "
                       "write was committed is unknown: ",
                       0),
            0u)
      << text;
  EXPECT_EQ(line_size("a-1"), 1u);  // the next call works, on a new connection
  commit_claim(make_claim("a-1", "s", "p", at(2)));
  EXPECT_EQ(line_size("a-1"), 2u);
}

TEST_F(PgSessionTest, AReadTransactionBeginsWithItsFirstStatementAndEndsWithoutWaiting) {
  PgConnection connection = connect(dsn_);
  const auto text_of = [&](const char* sql) {
    auto result = connection.run(sql);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? std::string(PQgetvalue(result->get(), 0, 0)) : std::string();
  };
  const auto read_only = [&] { return text_of("SELECT current_setting('transaction_read_only')"); };
  const std::string pid = text_of("SELECT pg_backend_pid()::text");
  constexpr const char* kBegin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

  // No statement: nothing began, nothing to end.
  connection.begin_with_next_statement(kBegin);
  EXPECT_TRUE(connection.in_transaction());
  connection.end_read_transaction();
  EXPECT_FALSE(connection.in_transaction());
  EXPECT_EQ(read_only(), "off");

  // The BEGIN travels with the first statement; the COMMIT is collected by
  // the next use.
  connection.begin_with_next_statement(kBegin);
  EXPECT_EQ(read_only(), "on");
  connection.end_read_transaction();
  EXPECT_FALSE(connection.in_transaction());
  EXPECT_EQ(read_only(), "off");

  // A transaction whose statement failed ends the same way.
  connection.begin_with_next_statement(kBegin);
  auto failed = connection.run("SELECT 1 / 0");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "division by zero");
  connection.end_read_transaction();
  EXPECT_EQ(read_only(), "off");

  // A failed BEGIN is the one reported.
  connection.begin_with_next_statement("BEGIN ISOLATION LEVEL NONSENSE");
  auto refused = connection.run("SELECT 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sqlstate, "42601");
  EXPECT_EQ(read_only(), "off");
  EXPECT_EQ(text_of("SELECT pg_backend_pid()::text"), pid);  // one server session throughout
}

TEST_F(PgSessionTest, ReadSessionsKeepTheirConnectionAndSurviveARestart) {
  const auto backend_of_a_read = [&] {
    auto session = store_->begin_read();
    EXPECT_TRUE(session) << error_text(session);
    auto pid = pg_session_connection(**session, *pool_).run("SELECT pg_backend_pid()::text");
    EXPECT_TRUE(pid) << (pid ? "" : pid.error().message);
    return pid ? std::string(PQgetvalue(pid->get(), 0, 0)) : std::string();
  };
  const std::string first = backend_of_a_read();
  EXPECT_EQ(backend_of_a_read(), first);  // given back to the pool, COMMIT still on its way
  ASSERT_TRUE(admin_->execute(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" +
      schema_ + "'"));
  const std::string after = backend_of_a_read();
  EXPECT_FALSE(after.empty());
  EXPECT_NE(after, first);
  commit_claim(make_claim("a-1", "s", "p", at(0)));
  EXPECT_EQ(line_size("a-1"), 1u);
}

TEST_F(PgSessionTest, ACommitAfterAFailedStatementIsAFailure) {
  auto txn = store_->begin_atomic("a-1");
  ASSERT_TRUE(txn);
  Claim claim = make_claim("a-1", "s", "p", at(0));
  ASSERT_TRUE(store_->append_claim(**txn, claim));
  EXPECT_FALSE(store_->append_claim(**txn, claim));  // duplicate key: the server aborts the txn
  EXPECT_EQ(error_text(store_->commit(std::move(*txn))),
            "PostgreSQL error: the transaction was rolled back: a statement in it had failed");
  EXPECT_EQ(line_size("a-1"), 0u);
}

TEST_F(PgSessionTest, TextsWithANulAreRefusedNotCut) {
  auto txn = store_->begin_atomic("a-1");
  ASSERT_TRUE(txn);
  Claim claim = make_claim("a-1", std::string("s\0t", 3), "p", at(0));
  const std::string text = error_text(store_->append_claim(**txn, claim));
  EXPECT_EQ(text, "PostgreSQL error: invalid byte sequence for encoding \"UTF8\": 0x00");
  ASSERT_TRUE(store_->rollback(std::move(*txn)));
}

TEST_F(PgSessionTest, StoredTextsAreSqlitesTexts) {
  Claim claim = make_claim("a-1", "s", "p", at(0, 250000000));
  claim.fact.value = Json::parse(R"({"b":[1,2.5,"x"],"a":null})");
  claim.confidence.value_confidence = 0.7f;
  claim.valid_time.start = at(-100);
  commit_claim(claim);
  PgConnection connection = connect(dsn_);
  EXPECT_EQ(rows_of(connection, "SELECT value, tx_time, valid_time_start, value_confidence::text, "
                                "derived_from, metadata FROM claims"),
            (std::vector<std::vector<std::string>>{{R"({"a":null,"b":[1,2.5,"x"]})",
                                                     "2024-05-03T10:00:00.250+00:00",
                                                     "2024-05-03T09:58:20+00:00",
                                                     "0.699999988079071", "[]", "NULL"}}));
}

TEST_F(PgSessionTest, RowsThatCannotBeReadFailWithTheMappingText) {
  commit_claim(make_claim("a-1", "s", "p", at(0)));
  exec("UPDATE claims SET cardinality = 'functional'");
  auto session = store_->begin_read();
  ASSERT_TRUE(session);
  EXPECT_EQ(error_text(store_->load_subject_line(**session, "a-1", "s", "p", std::nullopt)),
            "PostgreSQL error: Invalid column type Text at index: 0, name: Mapping error: "
            "unknown cardinality value: functional");
}

}  // namespace
}  // namespace vostrel
