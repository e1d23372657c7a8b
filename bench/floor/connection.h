#pragma once

// One SQLite connection set up as the engine sets up its own (read-write,
// create, URI names, no SQLite-level mutex, extended result codes, a 5000 ms
// busy timeout, WAL, synchronous FULL, foreign keys on) with the schema in
// place, plus the few statement helpers the floor needs.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vostrel::bench {

// Any SQLite failure ends the program: the floor has no error path worth
// measuring, and a statement that failed quietly would flatter its numbers.
[[noreturn]] void die(std::string_view what, sqlite3* db);

struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

class Connection {
 public:
  // Opens `path` (":memory:" for a private in-memory database) and creates
  // the schema at version 3; or, for a further connection to a file that is
  // set up already (`reader`), only opens it as the engine opens its readers.
  explicit Connection(const std::string& path, bool reader = false);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const noexcept { return db_.get(); }
  void exec(std::string_view sql) const;
  Stmt prepare(std::string_view sql) const;
  std::int64_t count(std::string_view table) const;

 private:
  struct DbCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, DbCloser> db_;
};

// Binding helpers; text is bound without copying (the caller keeps it alive
// until the statement is reset).
void bind_text(sqlite3_stmt* stmt, int index, std::string_view text);
void bind_null(sqlite3_stmt* stmt, int index);
void bind_int(sqlite3_stmt* stmt, int index, std::int64_t value);
void bind_double(sqlite3_stmt* stmt, int index, double value);

// Steps a statement that returns no rows and resets it.
void run(sqlite3_stmt* stmt, sqlite3* db);

// Steps through every row, touching every column the way a row mapper would
// (text read as text, numbers as numbers), calls on_row for each row and
// resets the statement. Returns a checksum of what was read, so the reads
// have an observable effect.
template <class OnRow>
std::uint64_t read_rows(sqlite3_stmt* stmt, sqlite3* db, OnRow&& on_row);

std::uint64_t touch_columns(sqlite3_stmt* stmt);

template <class OnRow>
std::uint64_t read_rows(sqlite3_stmt* stmt, sqlite3* db, OnRow&& on_row) {
  std::uint64_t sum = 0;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) die("step", db);
    sum += touch_columns(stmt);
    on_row(stmt);
  }
  sqlite3_reset(stmt);
  return sum;
}

}  // namespace vostrel::bench
