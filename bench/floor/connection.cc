#include "floor/connection.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "floor/sql.h"

namespace vostrel::bench {

void die(std::string_view what, sqlite3* db) {
  std::fprintf(stderr, "vostrel_floor: %.*s failed: %s\n", static_cast<int>(what.size()),
               what.data(), db != nullptr ? sqlite3_errmsg(db) : "(no connection)");
  std::exit(1);
}

Connection::Connection(const std::string& path, bool reader) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
      nullptr);
  // The handle is owned before the result is checked, because sqlite3_open_v2 can hand back a
  // handle even when it fails, and DbCloser must close it either way.
  db_.reset(raw);
  if (rc != SQLITE_OK) die("open " + path, raw);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  if (reader) return;
  exec(kPragmas);
  exec(kSchema);
}

void Connection::exec(std::string_view sql) const {
  // A copy is needed because sqlite3_exec takes a null-terminated string, and a string_view does
  // not promise one. The batch may hold several statements.
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "vostrel_floor: exec failed: %s\n", message ? message : "?");
    std::exit(1);
  }
}

Stmt Connection::prepare(std::string_view sql) const {
  sqlite3_stmt* raw = nullptr;
  // Passing the size lets a view that has no terminator be prepared as it stands.
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw,
                         nullptr) != SQLITE_OK) {
    die(std::string("prepare ") + std::string(sql), db_.get());
  }
  return Stmt(raw);
}

std::int64_t Connection::count(std::string_view table) const {
  Stmt stmt = prepare("SELECT COUNT(*) FROM " + std::string(table));
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) die("count", db_.get());
  return sqlite3_column_int64(stmt.get(), 0);
}

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  // With SQLITE_STATIC, SQLite keeps the pointer, not a copy of the text.
  if (sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_STATIC) != SQLITE_OK) {
    die("bind", sqlite3_db_handle(stmt));
  }
}

void bind_null(sqlite3_stmt* stmt, int index) {
  if (sqlite3_bind_null(stmt, index) != SQLITE_OK) die("bind", sqlite3_db_handle(stmt));
}

void bind_int(sqlite3_stmt* stmt, int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt, index, value) != SQLITE_OK) die("bind", sqlite3_db_handle(stmt));
}

void bind_double(sqlite3_stmt* stmt, int index, double value) {
  if (sqlite3_bind_double(stmt, index, value) != SQLITE_OK) die("bind", sqlite3_db_handle(stmt));
}

void run(sqlite3_stmt* stmt, sqlite3* db) {
  // Only statements that return no rows pass. A step that yields a row counts as a failure. The
  // reset lets the same prepared statement be bound and run again.
  if (sqlite3_step(stmt) != SQLITE_DONE) die(sqlite3_sql(stmt), db);
  sqlite3_reset(stmt);
}

std::uint64_t touch_columns(sqlite3_stmt* stmt) {
  std::uint64_t sum = 0;
  const int columns = sqlite3_column_count(stmt);
  for (int i = 0; i < columns; ++i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        sum += static_cast<std::uint64_t>(sqlite3_column_int64(stmt, i));
        break;
      case SQLITE_FLOAT:
        // Floats are scaled by 1000 before truncation, so 0.9 adds 900 instead of 0.
        sum += static_cast<std::uint64_t>(sqlite3_column_double(stmt, i) * 1000.0);
        break;
      case SQLITE_NULL:
        break;
      default: {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        const int size = sqlite3_column_bytes(stmt, i);
        // Text and any other type add their byte length plus their first byte. For example, "abc"
        // adds 3 + 97 = 100.
        if (text != nullptr && size > 0) sum += static_cast<std::uint64_t>(size) + text[0];
        break;
      }
    }
  }
  return sum;
}

}  // namespace vostrel::bench
