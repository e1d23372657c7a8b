#pragma once

// One SQLite connection, opened with the engine's settings and migrated to the
// current schema, together with the prepared statements made on it.
//
// Statements are cached per connection, keyed by their SQL text: every store
// operation runs one of a handful of fixed texts, so preparing afresh on each
// call only repeats the parse. A cached statement is lent out as a Statement,
// which resets it and clears its bindings when it goes out of scope, so no
// statement stays active (holding a read or keeping a transaction busy) after
// the call that used it. The cache is bounded; statements still lent out are
// never evicted.
//
// A Connection is used by one thread at a time: it is opened without SQLite's
// per-connection mutex, and the stores lend it to one session at a time
// (ConnectionSet).

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sqlite/store_error.h"
#include "support/fork_generation.h"
#include "support/result.h"

namespace vostrel {

// Handles made before a fork() belong to the parent: a child abandons them
// (never finalizes or closes them, which would disturb the parent's
// database) and leaks their memory instead.
struct DbCloser {
  std::uint64_t generation = fork_generation();
  void operator()(sqlite3* db) const noexcept {
    if (made_in_this_process(generation)) sqlite3_close_v2(db);
  }
};
struct StmtFinalizer {
  std::uint64_t generation = fork_generation();
  void operator()(sqlite3_stmt* s) const noexcept {
    if (made_in_this_process(generation)) sqlite3_finalize(s);
  }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

class StatementCache;

// A prepared statement lent out by a Connection. Binding errors are kept and
// reported by the next step(), so call sites bind without checking each call.
// Column readers are strict about the stored type, as the record mappers
// need: a text reader given an integer or a blob fails with
// "Invalid column type {type} at index: {i}, name: {column}".
class Statement {
 public:
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  void bind_text(int index, std::string_view value);
  // Binds without a copy: the text must stay unchanged for as long as this
  // Statement exists (its bindings are cleared when it goes out of scope).
  void bind_borrowed_text(int index, std::string_view value);
  void bind_int64(int index, std::int64_t value);
  void bind_optional_int64(int index, std::optional<std::int64_t> value);
  void bind_double(int index, double value);
  // Binds without a copy, like bind_borrowed_text.
  void bind_borrowed_blob(int index, std::span<const std::byte> value);
  void bind_null(int index);

  // Advances to the next row: true when a row is ready, false when done.
  Result<bool, SqliteError> step();
  // Steps a statement that returns no rows (or whose rows are of no interest)
  // to completion once.
  Result<void, SqliteError> run();

  int column_count() const;
  int column_type(int index) const;  // SQLITE_TEXT, SQLITE_NULL, ...
  Result<std::string, SqliteError> column_text(int index) const;
  Result<std::optional<std::string>, SqliteError> column_optional_text(int index) const;
  // The same texts without a copy: the views last until the next step.
  Result<std::string_view, SqliteError> column_text_view(int index) const;
  Result<std::optional<std::string_view>, SqliteError> column_optional_text_view(int index) const;
  Result<std::int64_t, SqliteError> column_int64(int index) const;
  Result<std::optional<std::int64_t>, SqliteError> column_optional_int64(int index) const;
  // INTEGER values are accepted and widened.
  Result<double, SqliteError> column_double(int index) const;
  // The bytes of a BLOB, without a copy: they last until the next step.
  Result<std::span<const std::byte>, SqliteError> column_blob_view(int index) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache, bool* in_use, Stmt owned);

  void note_bind(int rc);
  SqliteError type_error(int index) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  StatementCache* cache_;  // null for a statement not kept in the cache
  bool* in_use_;           // the cache entry's lent-out flag, or null
  Stmt owned_;             // set for a statement not kept in the cache
  std::optional<SqliteError> bind_error_;
};

class Connection {
 public:
  // Opens (creating if missing) the database file at `path` with the engine's
  // connection settings, migrates it to the current schema and returns it.
  // Fails with the Sqlite variant when the file cannot be opened or
  // configured (also for a path holding a NUL character, which cannot be
  // passed to SQLite), with the Migration variant when migrating fails. A
  // failed open closes whatever it had opened.
  static Result<Connection, SqliteStoreError> open(std::string_view path);

  // The same over a new, private, empty ":memory:" database, which lives as
  // long as the returned connection. Recall's embeddings are kept in a second
  // private database in memory, attached as "embeddings" (see connection.cc).
  static Result<Connection, SqliteStoreError> open_in_memory();

  // A further connection to the database file `file_name` (as file_name()
  // reports it, taken literally), for reading: the busy timeout and extended
  // result codes are set, and a small page cache; nothing else is run.
  static Result<Connection, SqliteStoreError> open_reader(const std::string& file_name);

  // Takes over an already open handle as it is: no settings, no migrations.
  explicit Connection(Db db);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  sqlite3* handle() const { return db_.get(); }

  // A statement for `sql`, from the cache when it was prepared before.
  Result<Statement, SqliteError> prepare(std::string_view sql);
  // A statement prepared for this one use and finalized afterwards.
  Result<Statement, SqliteError> prepare_uncached(std::string_view sql);

  // Executes every statement of `sql` in order; the first failure ends it.
  Result<void, SqliteError> execute_batch(std::string_view sql);
  // The same, for statements that meet other connections' locks: while `sql`
  // fails with SQLITE_BUSY it runs again a millisecond later, for up to the
  // busy timeout, with SQLite's busy handler (whose sleeps grow to 100 ms) off
  // meanwhile; the busy timeout is back in place when this returns.
  Result<void, SqliteError> execute_batch_when_free(std::string_view sql);

  // Executes one statement of `sql`, kept prepared in the cache; for the
  // short fixed statements that every session runs (BEGIN, COMMIT).
  Result<void, SqliteError> execute_cached(std::string_view sql);

  // True while an explicit transaction is active on the connection.
  bool in_transaction() const;

  // The absolute path of the main database file; empty for a database that
  // lives in memory (or in a temporary file), which no other connection can
  // open.
  std::string file_name() const;
  // The journal mode in force ("wal", "memory", "delete", ...).
  Result<std::string, SqliteError> journal_mode();

  // How long a statement that meets another connection's lock retries before
  // it fails; set to 5000 ms when opened.
  int busy_timeout_ms() const { return busy_timeout_ms_; }
  Result<void, SqliteError> set_busy_timeout(int ms);

 private:
  Db db_;
  int busy_timeout_ms_ = 0;
  // Declared after db_ so that the cached statements are finalized before the
  // connection is closed. Held by pointer so lent-out statements keep a
  // stable cache address when the Connection object moves.
  std::unique_ptr<StatementCache> cache_;
};

}  // namespace vostrel
