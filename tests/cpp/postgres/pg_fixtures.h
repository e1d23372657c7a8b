#pragma once

// Shared pieces of the PostgreSQL adapter tests. They run against the server
// $VOSTREL_TEST_PG_DSN names (scripts/test-all starts a throwaway one and
// sets it); without it every test here is skipped, saying so. Each test gets
// an empty schema of its own, reached through the DSN's search_path, and
// drops it at the end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "postgres/connection.h"
#include "postgres/connection_pool.h"
#include "postgres/migrations.h"
#include "postgres/pending_store.h"
#include "postgres/store.h"
#include "support/uuid.h"

namespace vostrel::pg_testing {

inline std::string base_dsn() {
  const char* dsn = std::getenv("VOSTREL_TEST_PG_DSN");
  return dsn != nullptr ? dsn : "";
}

// `dsn` with its search_path set to `schema`, and the schema's name as the
// application name (so that a test can tell its own sessions apart), in the
// DSN's own form.
inline std::string with_search_path(const std::string& dsn, const std::string& schema) {
  if (dsn.rfind("postgres://", 0) == 0 || dsn.rfind("postgresql://", 0) == 0)
    return dsn + (dsn.find('?') == std::string::npos ? "?" : "&") +
           "options=-c%20search_path%3D" + schema + "&application_name=" + schema;
  return dsn + " options='-c search_path=" + schema + "' application_name=" + schema;
}

// The DSN of the running test's schema.
inline std::string& current_dsn() {
  static std::string dsn;
  return dsn;
}

class PgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (base_dsn().empty())
      GTEST_SKIP() << "VOSTREL_TEST_PG_DSN is not set: no PostgreSQL server to test against "
                      "(scripts/test-all starts one)";
    schema_ = "c_" + Uuid::new_random().to_string().substr(0, 8);
    admin_ = std::make_unique<PgConnection>(connect(base_dsn()));
    ASSERT_TRUE(admin_->execute("CREATE SCHEMA " + schema_)) << "cannot create a schema";
    dsn_ = with_search_path(base_dsn(), schema_);
    current_dsn() = dsn_;
  }

  void TearDown() override {
    if (admin_) (void)admin_->execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  static PgConnection connect(const std::string& dsn) {
    auto connection = PgConnection::open(dsn, 5000);
    if (!connection) throw std::runtime_error("connect: " + connection.error().display());
    return std::move(*connection);
  }

  // A pool over this test's schema, migrated.
  std::shared_ptr<PgConnectionPool> migrated_pool() {
    PgConnection first = connect(dsn_);
    auto migrated = migrate_pg_schema(first);
    if (!migrated) throw std::runtime_error("migrate: " + migrated.error().display());
    return PgConnectionPool::make(dsn_, std::move(first));
  }

  // Runs `sql` on a connection of this test's schema; fails the test on error.
  void exec(const std::string& sql) {
    PgConnection connection = connect(dsn_);
    auto done = connection.execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().display();
  }

  std::string schema_;
  std::string dsn_;
  std::unique_ptr<PgConnection> admin_;  // on the database, outside the schema
};

}  // namespace vostrel::pg_testing
