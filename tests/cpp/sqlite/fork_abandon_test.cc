#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlite/connection.h"
#include "support/fork_helpers.h"

namespace vostrel {
namespace {

int note_close(unsigned, void* closed, void*, void*) {
  *static_cast<bool*>(closed) = true;
  return 0;
}

// A child of fork() must leave the parent's connections alone: finalizing
// or closing them there would touch the parent's database (locks, the
// write-ahead index, a checkpoint on close). Their owners simply let go.
TEST(ForkAbandon, AChildLetsGoOfItsParentsHandlesWithoutFinalizingOrClosingThem) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  Db db(raw);
  bool closed = false;
  sqlite3_trace_v2(raw, SQLITE_TRACE_CLOSE, &note_close, &closed);
  sqlite3_stmt* raw_stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT 1", -1, &raw_stmt, nullptr), SQLITE_OK);
  Stmt stmt(raw_stmt);

  const int child = testing_support::exit_code_in_child([&] {
    stmt.reset();
    // Still prepared on the (still open) connection.
    if (sqlite3_next_stmt(raw, nullptr) != raw_stmt) return 1;
    db.reset();
    return closed ? 2 : 0;
  });
  EXPECT_EQ(child, 0);

  // In the process that made them, the same owners finalize and close.
  stmt.reset();
  EXPECT_EQ(sqlite3_next_stmt(raw, nullptr), nullptr);
  db.reset();
  EXPECT_TRUE(closed);
}

TEST(ForkAbandon, HandlesMadeInTheChildAreItsOwn) {
  const int child = testing_support::exit_code_in_child([] {
    auto connection = Connection::open_in_memory();
    if (!connection) return 1;
    bool closed = false;
    sqlite3_trace_v2(connection->handle(), SQLITE_TRACE_CLOSE, &note_close, &closed);
    {
      auto statement = connection->prepare_uncached("SELECT 1");
      if (!statement || !statement->step()) return 2;
    }
    { auto gone = std::move(*connection); }
    return closed ? 0 : 3;
  });
  EXPECT_EQ(child, 0);
}

}  // namespace
}  // namespace vostrel
