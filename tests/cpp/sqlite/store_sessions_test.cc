// Sessions of the claim store: read snapshots beside an open write, reader
// reuse, the shared connection of a database that cannot be opened twice,
// and the write lock between two connections to one file.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/store.h"
#include "sqlite_fixtures.h"

namespace vostrel {
namespace {

using namespace sqlite_testing;

std::shared_ptr<SqlitePersistenceStore> open_store(const std::string& path) {
  auto connection = Connection::open(path);
  if (!connection) throw std::runtime_error(connection.error().display());
  return std::make_shared<SqlitePersistenceStore>(std::move(*connection));
}

std::size_t line_size(SqlitePersistenceStore& store, PortSession& session,
                      const std::string& predicate = "p") {
  auto line = store.load_subject_line(session, "a-1", "s", predicate, std::nullopt);
  EXPECT_TRUE(line) << line.error().display();
  return line ? line->size() : 0;
}

std::size_t committed_line_size(SqlitePersistenceStore& store) {
  return line_size(store, *store.begin_read().value());
}

void commit_claim(SqlitePersistenceStore& store, Timestamp at_time,
                  const std::string& predicate = "p") {
  auto txn = store.begin_atomic("a-1");
  ASSERT_TRUE(txn) << txn.error().display();
  const Claim claim = make_claim("a-1", "s", predicate, at_time);
  ASSERT_TRUE(store.append_claim(**txn, claim));
  ASSERT_TRUE(store.append_ledger_entry(**txn, make_entry(claim, at_time)));
  ASSERT_TRUE(store.commit(std::move(*txn)));
}

class SqliteSessionsTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(SqliteSessionsTest, OnAFileReadsRunBesideAnOpenWriteAndSeeTheLastCommit) {
  auto store = open_store(dir_.path("beside.db"));
  SqlitePendingStore pending(store->connections());
  ASSERT_FALSE(store->connections()->shares_one_connection());
  commit_claim(*store, at(0));

  auto txn = store->begin_atomic("a-1");
  ASSERT_TRUE(txn);
  const Claim uncommitted = make_claim("a-1", "s", "p", at(1));
  ASSERT_TRUE(store->append_claim(**txn, uncommitted));

  // Neither fails nor waits; sees the committed claim only.
  auto session = store->begin_read();
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(line_size(*store, **session), 1u);
  EXPECT_TRUE(pending.list_pending(**session, std::nullopt).value().empty());
  EXPECT_TRUE(store->known_claims(**session, "a-1", {uncommitted.claim_ref}).value().empty());
  EXPECT_EQ(line_size(*store, **txn), 2u);

  ASSERT_TRUE(store->commit(std::move(*txn)));
  session->reset();
  EXPECT_EQ(committed_line_size(*store), 2u);
}

TEST_F(SqliteSessionsTest, EveryReadOfASessionSeesTheSameSnapshot) {
  auto store = open_store(dir_.path("snapshot.db"));
  commit_claim(*store, at(0));
  auto session = store->begin_read().value();
  EXPECT_EQ(line_size(*store, *session), 1u);

  commit_claim(*store, at(1));
  EXPECT_EQ(line_size(*store, *session), 1u);
  EXPECT_EQ(store->load_ledger(*session, "a-1", std::nullopt, 10).value().size(), 1u);
  EXPECT_EQ(committed_line_size(*store), 2u);
}

TEST_F(SqliteSessionsTest, ReaderConnectionsRunSideBySideAndAreKeptForReuse) {
  auto store = open_store(dir_.path("readers.db"));
  commit_claim(*store, at(0));
  const auto& connections = store->connections();
  {
    auto first = store->begin_read().value();
    auto second = store->begin_read().value();
    EXPECT_EQ(line_size(*store, *first), 1u);
    EXPECT_EQ(line_size(*store, *second), 1u);
    EXPECT_EQ(connections->idle_readers(), 0u);
  }
  EXPECT_EQ(connections->idle_readers(), 2u);
  {
    auto again = store->begin_read().value();
    EXPECT_EQ(connections->idle_readers(), 1u);
    EXPECT_EQ(line_size(*store, *again), 1u);
  }
  EXPECT_EQ(connections->idle_readers(), 2u);
}

// A database that a second connection could not open as the same database
// keeps one connection for every session.
TEST_F(SqliteSessionsTest, ADatabaseWithoutAFileOfItsOwnSharesOneConnection) {
  struct Case {
    const char* name;
    std::string path;  // empty: open_in_memory
    bool shared;
  };
  const Case cases[] = {
      {"open_in_memory", "", true},
      {"the :memory: path", ":memory:", true},
      {"a memory URI", "file:shared-by-name?mode=memory", true},
      {"a file", dir_.path("plain.db"), false},
      {"a file whose name holds ? and #", dir_.path("odd?name#1.db"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = c.path.empty() ? Connection::open_in_memory() : Connection::open(c.path);
    ASSERT_TRUE(connection) << connection.error().display();
    SqlitePersistenceStore store(std::move(*connection));
    EXPECT_EQ(store.connections()->shares_one_connection(), c.shared);
    // What one session wrote, the next one reads.
    commit_claim(store, at(0));
    EXPECT_EQ(committed_line_size(store), 1u);
  }
}

// Two engines on one file: a write transaction holds the database's write
// lock from its beginning, so the other engine's write cannot begin (and so
// cannot read what it would decide on) until the first commits.
TEST_F(SqliteSessionsTest, AnotherConnectionsWriteCannotBeginUntilTheOpenOneCommits) {
  const std::string path = dir_.path("two-writers.db");
  auto first = open_store(path);
  auto second = open_store(path);
  {
    auto lease = second->connections()->lease_writer().value();
    ASSERT_TRUE(lease.connection().set_busy_timeout(20));
  }
  auto holding = first->begin_atomic("a-1");
  ASSERT_TRUE(holding);
  ASSERT_TRUE(first->append_claim(**holding, make_claim("a-1", "s", "p", at(0))));

  auto refused = second->begin_atomic("a-1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(store_error(refused).kind(), SqliteStoreError::Kind::WriterBusy);
  EXPECT_EQ(refused.error().display(),
            "the database is busy with another writer (waited 20 ms for the write lock)");
  // Reads of the other engine go on meanwhile.
  EXPECT_EQ(committed_line_size(*second), 0u);

  ASSERT_TRUE(first->commit(std::move(*holding)));
  auto next = second->begin_atomic("a-1");
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(line_size(*second, **next), 1u);
  ASSERT_TRUE(second->rollback(std::move(*next)));
}

// A writer commits claims to two lines in one transaction each; readers on
// other threads check in every session that both lines hold as many claims:
// no read fails and none sees half a commit. Runs over a file and in memory.
TEST_F(SqliteSessionsTest, ConcurrentReadSessionsNeverFailAndEachSeesWholeCommits) {
  constexpr int kCommits = 40;
  constexpr int kReaders = 3;
  for (const bool file : {true, false}) {
    SCOPED_TRACE(file ? "file" : "in memory");
    auto connection =
        file ? Connection::open(dir_.path("mixed.db")) : Connection::open_in_memory();
    ASSERT_TRUE(connection);
    SqlitePersistenceStore store(std::move(*connection));
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&] {
        std::size_t last = 0;
        do {
          auto session = store.begin_read();
          if (!session) {
            ++failures;
            continue;
          }
          auto x = store.load_subject_line(**session, "a-1", "s", "x", std::nullopt);
          auto y = store.load_subject_line(**session, "a-1", "s", "y", std::nullopt);
          if (!x || !y) {
            ++failures;
            continue;
          }
          if (x->size() != y->size() || x->size() < last) ++torn;
          last = x->size();
          ++reads;
        } while (writing);
      });
    }
    for (int i = 0; i < kCommits; ++i) {
      auto txn = store.begin_atomic("a-1");
      ASSERT_TRUE(txn) << txn.error().display();
      ASSERT_TRUE(store.append_claim(**txn, make_claim("a-1", "s", "x", at(i))));
      ASSERT_TRUE(store.append_claim(**txn, make_claim("a-1", "s", "y", at(i))));
      ASSERT_TRUE(store.commit(std::move(*txn)));
    }
    writing = false;
    for (auto& t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(reads.load(), kReaders);
    EXPECT_EQ(line_size(store, *store.begin_read().value(), "x"), std::size_t(kCommits));
  }
}

}  // namespace
}  // namespace vostrel
