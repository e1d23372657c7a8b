#pragma once

// Shared pieces of the SQLite store tests: a store over a private in-memory
// database, record builders with readable defaults, and raw SQL access to the
// store's connection for hand-made rows and plan checks.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ports/persistence.h"
#include "sqlite/connection.h"
#include "sqlite/pending_store.h"
#include "sqlite/store.h"
#include "sqlite/store_error.h"
#include "support/timestamp.h"
#include "support/uuid.h"
#include "types/claim.h"
#include "types/edge.h"
#include "types/ledger.h"
#include "types/validity.h"

namespace vostrel::sqlite_testing {

// 2024-05-03T10:00:00Z plus `seconds`.
inline Timestamp at(int seconds, std::uint32_t nanos = 0) {
  return Timestamp::from_civil(2024, 5, 3, 10, 0, 0).checked_add(seconds, nanos).value();
}

inline Claim make_claim(const AgentId& agent, std::string subject, std::string predicate,
                        Timestamp tx_time, Json value = Json("v")) {
  Claim c;
  c.claim_ref = Uuid::new_random();
  c.agent_id = agent;
  c.fact = Fact{std::move(subject), std::move(predicate), std::move(value)};
  c.cardinality = Cardinality::Functional;
  c.provenance = ProvenanceLabel::external(ExternalKind::UserAsserted);
  c.transaction_time = tx_time;
  c.valid_time.valid_time_confidence = 0.5f;
  c.confidence = Confidence{0.9f, 0.5f};
  c.criticality = Criticality::Medium;
  return c;
}

inline LedgerEntry make_entry(const Claim& claim, Timestamp recorded_at,
                              Disposition disposition = Disposition::CommittedCheap,
                              LedgerEventKind kind = LedgerEventKind::ClaimCommitted) {
  LedgerEntry e;
  e.entry_id = Uuid::new_random();
  e.agent_id = claim.agent_id;
  e.claim_ref = claim.claim_ref;
  e.event_kind = kind;
  e.disposition = disposition;
  e.recorded_at = recorded_at;
  return e;
}

inline ValidityAssertion make_assertion(const Claim& target, AssertionKind kind,
                                        Timestamp asserted_at) {
  ValidityAssertion a;
  a.assertion_id = Uuid::new_random();
  a.agent_id = target.agent_id;
  a.target_claim_id = target.claim_ref;
  a.kind = kind;
  a.provenance = ProvenanceLabel::model_derived();
  a.value_confidence = 0.6f;
  a.valid_time_confidence = 0.7f;
  a.asserted_at = asserted_at;
  return a;
}

inline ClaimEdge make_edge(const Claim& from, const Claim& to, EdgeKind kind, Timestamp created) {
  return ClaimEdge{Uuid::new_random(), from.agent_id, from.claim_ref, to.claim_ref, kind, created};
}

// The store error inside a failed port result.
template <class T>
const SqliteStoreError& store_error(const PortResult<T>& result) {
  const auto* error = result.error().template get<SqliteStoreError>();
  if (error == nullptr) throw std::logic_error("not a SqliteStoreError: " + result.error().display());
  return *error;
}

template <class T>
std::string error_text(const PortResult<T>& result) {
  return result ? std::string("<ok>") : result.error().display();
}

// Executes `sql` on a raw handle; fails the test on error.
inline void exec_raw(sqlite3* db, std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
  const std::string detail = message != nullptr ? message : "";
  sqlite3_free(message);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << detail;
}

// Every row of `sql` with each column as text ("NULL" for NULL).
inline std::vector<std::vector<std::string>> query_raw(sqlite3* db, std::string_view sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

// The first column of every row of `sql`.
inline std::vector<std::string> column_raw(sqlite3* db, std::string_view sql) {
  std::vector<std::string> values;
  for (auto& row : query_raw(db, sql)) values.push_back(row.empty() ? "" : row[0]);
  return values;
}

// A claim store (and a pending store on the same connections) over a fresh
// private in-memory database. Its one connection is taken by one session at a
// time: a test never holds a read() session while it begins another session.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = Connection::open_in_memory();
    ASSERT_TRUE(connection) << connection.error().display();
    store_ = std::make_shared<SqlitePersistenceStore>(std::move(*connection));
    pending_ = std::make_shared<SqlitePendingStore>(store_->connections());
  }

  // The raw handle of the database's one connection, for hand-made rows and
  // plans. Only to be used while no session is open.
  sqlite3* db() {
    auto lease = store_->connections()->lease_reader();
    EXPECT_TRUE(lease) << lease.error().display();
    return lease->connection().handle();
  }

  // A read session; `*read()` inside a call lasts until the end of the
  // statement.
  SessionPtr read() {
    auto session = store_->begin_read();
    if (!session) throw std::logic_error("begin_read: " + session.error().display());
    return std::move(*session);
  }

  // `(pending_->*op)(txn, arg)` in a transaction of its own, committed when
  // it succeeds and rolled back otherwise.
  template <class Arg>
  PortResult<void> pending_write(PortResult<void> (SqlitePendingStore::*op)(PortTxn&, const Arg&),
                                 const Arg& arg) {
    auto txn = store_->begin_atomic("a-1");
    if (!txn) return std::unexpected(txn.error());
    auto done = ((*pending_).*op)(**txn, arg);
    if (!done) {
      (void)store_->rollback(std::move(*txn));  // the write's error is the one to report
      return done;
    }
    return store_->commit(std::move(*txn));
  }

  // Runs `fn` inside one transaction and commits it.
  void write(const std::function<void(PortTxn&)>& fn, const AgentId& agent = "a-1") {
    auto txn = store_->begin_atomic(agent);
    ASSERT_TRUE(txn) << txn.error().display();
    fn(**txn);
    auto committed = store_->commit(std::move(*txn));
    ASSERT_TRUE(committed) << committed.error().display();
  }

  void append(PortTxn& txn, const Claim& claim) {
    auto r = store_->append_claim(txn, claim);
    ASSERT_TRUE(r) << r.error().display();
  }
  void append(PortTxn& txn, const LedgerEntry& entry) {
    auto r = store_->append_ledger_entry(txn, entry);
    ASSERT_TRUE(r) << r.error().display();
  }
  void append(PortTxn& txn, const ValidityAssertion& assertion) {
    auto r = store_->append_validity_assertion(txn, assertion);
    ASSERT_TRUE(r) << r.error().display();
  }
  void append(PortTxn& txn, const ClaimEdge& edge) {
    auto r = store_->append_claim_edge(txn, edge);
    ASSERT_TRUE(r) << r.error().display();
  }

  std::shared_ptr<SqlitePersistenceStore> store_;
  std::shared_ptr<SqlitePendingStore> pending_;
};

// A path in a fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    const auto base = std::filesystem::temp_directory_path();
    for (int i = 0;; ++i) {
      dir_ = base / ("vostrel-sqlite-" + Uuid::new_random().to_string());
      if (std::filesystem::create_directory(dir_) || i > 10) break;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(std::string_view name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace vostrel::sqlite_testing
