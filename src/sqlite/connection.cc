#include "sqlite/connection.h"

#include <pthread.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "sqlite/migrations.h"

namespace vostrel {

namespace {

// SQLite's process-wide mutexes across fork(): a thread of the parent may be
// inside the library, holding the allocator's or the main mutex, when another
// thread forks; the child then has the mutex locked by a thread it does not
// have, and its first allocation or open waits forever. The forking thread
// takes both mutexes first (the main one before the allocator's, the order
// the library takes them in), so that no other thread holds them at the
// fork, and gives them back on both sides of it.

sqlite3_mutex* static_mutex(int which) {
  // Initialising is idempotent, and makes the static mutexes exist.
  if (sqlite3_initialize() != SQLITE_OK) return nullptr;
  return sqlite3_mutex_alloc(which);
}

void take_library_mutexes() {
  sqlite3_mutex_enter(static_mutex(SQLITE_MUTEX_STATIC_MAIN));
  sqlite3_mutex_enter(static_mutex(SQLITE_MUTEX_STATIC_MEM));
}

void give_library_mutexes_back() {
  sqlite3_mutex_leave(static_mutex(SQLITE_MUTEX_STATIC_MEM));
  sqlite3_mutex_leave(static_mutex(SQLITE_MUTEX_STATIC_MAIN));
}

[[maybe_unused]] const int kForkHandler =
    pthread_atfork(&take_library_mutexes, &give_library_mutexes_back, &give_library_mutexes_back);

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// A reader opens the file its engine already opened, by the name the library
// reports for it: no creating, and no URI parsing of a path that holds a '?'.
constexpr int kReaderOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;

// Full synchronous mode is not optional: write-ahead logging with normal
// synchronous mode can lose committed transactions on power loss. An
// in-memory database keeps its own journal mode; the batch still succeeds.
constexpr std::string_view kConnectionPragmas =
    "PRAGMA journal_mode = WAL;PRAGMA synchronous  = FULL;PRAGMA foreign_keys = ON;";

// A reader's page cache. SQLite empties a reader's cache whenever another
// connection has committed since its last read, and the next read refills it
// on whichever worker thread runs it; with the library's default (2000 KiB)
// the freed pages piled up in the allocator's per-thread arenas, so that a
// process whose pool had grown to six workers kept 10 MB more resident under
// a steady mix of reads and writes. The reads of one line need far less.
constexpr std::string_view kReaderPragmas = "PRAGMA cache_size = -256;";

// Enough for every fixed statement of both stores plus the grouped reads of
// the usual small lines.
constexpr std::size_t kStatementCacheCapacity = 64;

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// Opens `path` with `flags`, extended result codes and the busy timeout.
Result<Connection, SqliteStoreError> open_configured(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite hands out a handle even when opening fails; it carries the message
  // and must be closed all the same.
  Db db(raw);
  if (rc != SQLITE_OK) return std::unexpected(SqliteStoreError(SqliteError::from_db(raw, rc)));
  sqlite3_extended_result_codes(db.get(), 1);
  Connection connection(std::move(db));
  if (auto busy = connection.set_busy_timeout(kBusyTimeoutMs); !busy)
    return std::unexpected(SqliteStoreError(std::move(busy.error())));
  return connection;
}

// Where a database in memory keeps recall's embeddings: a second private
// database in memory, attached to the first. Every page of a database in
// memory lives in its page cache, and SQLite walks that whole cache at the
// end of each transaction in which a B-tree split renumbered pages (it parks
// a page at a number beyond the end, and the cleanup then looks at every
// slot of the cache). Embeddings are large (1,536 bytes at 384 dimensions),
// so in the claims' database they would make every such walk several times
// longer; apart, they are appended to a B-tree of their own, which never
// renumbers. Measured on W1's ingests with a 384-number embedding, engines of
// both kinds growing in turns in one process (bench/README.md, R2): 258 -> 233
// us per ingest, while ingests without an embedding took 1-2% longer (each
// commit now ends a transaction on two databases). A file keeps them in itself,
// where every writer and reader of the file finds them.
constexpr std::string_view kMemoryEmbeddingsSchema = "embeddings";

Result<Connection, SqliteStoreError> open_named(std::string_view name,
                                                std::string_view embeddings_schema) {
  if (const auto nul = name.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(SqliteStoreError(
        SqliteError{SQLITE_MISUSE, "database path contains a NUL character at position " +
                                       std::to_string(nul)}));
  }
  auto connection = open_configured(std::string(name), kOpenFlags);
  if (!connection) return connection;
  // Switching a new file to write-ahead logging takes the file for a moment,
  // and while another connection is opening the same file SQLite answers
  // SQLITE_BUSY at once instead of calling the busy handler (several
  // processes opening one new file at once failed that way); once the file
  // is in write-ahead mode the switch has nothing left to do.
  if (auto pragmas = connection->execute_batch_when_free(kConnectionPragmas); !pragmas)
    return std::unexpected(SqliteStoreError(std::move(pragmas.error())));
  if (embeddings_schema != "main") {
    const std::string attach = "ATTACH ':memory:' AS " + std::string(embeddings_schema) + ";";
    if (auto attached = connection->execute_batch(attach); !attached)
      return std::unexpected(SqliteStoreError(std::move(attached.error())));
  }
  if (auto migrated = apply_migrations(*connection, embeddings_schema); !migrated)
    return std::unexpected(SqliteStoreError(std::move(migrated.error())));
  return connection;
}

}  // namespace

// Lent-out statements point at their entry's flag, so entries must not move:
// std::unordered_map keeps its nodes in place across rehashing.
class StatementCache {
 public:
  struct Entry {
    Stmt stmt;
    std::uint64_t last_used = 0;
    bool in_use = false;
  };

  Entry* find(std::string_view sql) {
    auto it = entries_.find(sql);
    if (it == entries_.end()) return nullptr;
    it->second.last_used = ++clock_;
    return &it->second;
  }

  Entry* insert(std::string sql, Stmt stmt) {
    if (entries_.size() >= kStatementCacheCapacity) evict_one();
    auto [it, inserted] = entries_.emplace(std::move(sql), Entry{std::move(stmt), ++clock_, false});
    return inserted ? &it->second : nullptr;
  }

 private:
  // Drops the least recently used statement that is not lent out.
  void evict_one() {
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.in_use) continue;
      if (victim == entries_.end() || it->second.last_used < victim->second.last_used) victim = it;
    }
    if (victim != entries_.end()) entries_.erase(victim);
  }

  // Looked up by the caller's text as it is, without copying it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
  std::uint64_t clock_ = 0;
};

// ---- Statement

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache, bool* in_use,
                     Stmt owned)
    : db_(db), stmt_(stmt), cache_(cache), in_use_(in_use), owned_(std::move(owned)) {}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)),
      in_use_(std::exchange(other.in_use_, nullptr)),
      owned_(std::move(other.owned_)),
      bind_error_(std::move(other.bind_error_)) {}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  // The outcome of reset repeats the last step's error, already reported.
  (void)sqlite3_reset(stmt_);
  (void)sqlite3_clear_bindings(stmt_);
  if (in_use_ != nullptr) *in_use_ = false;
}

void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = SqliteError::from_db(db_, rc);
}

void Statement::bind_text(int index, std::string_view value) {
  note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8));
}

void Statement::bind_borrowed_text(int index, std::string_view value) {
  note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC,
                                SQLITE_UTF8));
}

void Statement::bind_int64(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
}

void Statement::bind_optional_int64(int index, std::optional<std::int64_t> value) {
  if (value)
    bind_int64(index, *value);
  else
    bind_null(index);
}

void Statement::bind_double(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
}

void Statement::bind_borrowed_blob(int index, std::span<const std::byte> value) {
  note_bind(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_STATIC));
}

void Statement::bind_null(int index) { note_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool, SqliteError> Statement::step() {
  if (bind_error_) return std::unexpected(*bind_error_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(SqliteError::from_db(db_, rc));
}

Result<void, SqliteError> Statement::run() {
  auto stepped = step();
  if (!stepped) return std::unexpected(std::move(stepped.error()));
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

int Statement::column_type(int index) const { return sqlite3_column_type(stmt_, index); }

SqliteError Statement::type_error(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return SqliteError::invalid_column_type(type_name(column_type(index)), index,
                                          name != nullptr ? name : "");
}

// Each reader looks its column up once (sqlite3_column_value) and reads the
// value from there, which the connection's threading mode (no SQLite mutex)
// allows; every sqlite3_column_* call would look it up again.

namespace {

// The text of a TEXT value (empty for a NULL pointer).
std::string_view text_of(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int size = sqlite3_value_bytes(value);
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(size)};
}

}  // namespace

Result<std::string_view, SqliteError> Statement::column_text_view(int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  if (sqlite3_value_type(value) != SQLITE_TEXT) return std::unexpected(type_error(index));
  return text_of(value);
}

Result<std::optional<std::string_view>, SqliteError> Statement::column_optional_text_view(
    int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::optional<std::string_view>();
  if (type != SQLITE_TEXT) return std::unexpected(type_error(index));
  return std::optional<std::string_view>(text_of(value));
}

Result<std::string, SqliteError> Statement::column_text(int index) const {
  auto text = column_text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

Result<std::optional<std::string>, SqliteError> Statement::column_optional_text(int index) const {
  auto text = column_optional_text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**text));
}

Result<std::int64_t, SqliteError> Statement::column_int64(int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  if (sqlite3_value_type(value) != SQLITE_INTEGER) return std::unexpected(type_error(index));
  return static_cast<std::int64_t>(sqlite3_value_int64(value));
}

Result<std::optional<std::int64_t>, SqliteError> Statement::column_optional_int64(
    int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return std::unexpected(type_error(index));
  return std::optional<std::int64_t>(static_cast<std::int64_t>(sqlite3_value_int64(value)));
}

Result<double, SqliteError> Statement::column_double(int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  const int type = sqlite3_value_type(value);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(type_error(index));
  return sqlite3_value_double(value);
}

Result<std::span<const std::byte>, SqliteError> Statement::column_blob_view(int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  if (sqlite3_value_type(value) != SQLITE_BLOB) return std::unexpected(type_error(index));
  const auto* data = static_cast<const std::byte*>(sqlite3_value_blob(value));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
  return std::span<const std::byte>(data, size);
}

// ---- Connection

Connection::Connection(Db db) : db_(std::move(db)), cache_(std::make_unique<StatementCache>()) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Result<Connection, SqliteStoreError> Connection::open(std::string_view path) {
  return open_named(path, "main");
}

Result<Connection, SqliteStoreError> Connection::open_in_memory() {
  return open_named(":memory:", kMemoryEmbeddingsSchema);
}

Result<Connection, SqliteStoreError> Connection::open_reader(const std::string& file_name) {
  auto connection = open_configured(file_name, kReaderOpenFlags);
  if (!connection) return connection;
  if (auto pragmas = connection->execute_batch(kReaderPragmas); !pragmas)
    return std::unexpected(SqliteStoreError(std::move(pragmas.error())));
  return connection;
}

Result<Statement, SqliteError> Connection::prepare_uncached(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw,
                                    nullptr);
  Stmt stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError::from_db(db_.get(), rc));
  sqlite3_stmt* ptr = stmt.get();
  return Statement(db_.get(), ptr, nullptr, nullptr, std::move(stmt));
}

Result<Statement, SqliteError> Connection::prepare(std::string_view sql) {
  if (auto* entry = cache_->find(sql); entry != nullptr && !entry->in_use) {
    entry->in_use = true;
    return Statement(db_.get(), entry->stmt.get(), cache_.get(), &entry->in_use, nullptr);
  } else if (entry != nullptr) {
    // The same text is already lent out further up the call: use a private copy.
    return prepare_uncached(sql);
  }
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw,
                                    nullptr);
  Stmt stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError::from_db(db_.get(), rc));
  auto* entry = cache_->insert(std::string(sql), std::move(stmt));
  entry->in_use = true;
  return Statement(db_.get(), entry->stmt.get(), cache_.get(), &entry->in_use, nullptr);
}

Result<void, SqliteError> Connection::execute_batch(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError::from_db(db_.get(), rc));
  return {};
}

Result<void, SqliteError> Connection::execute_batch_when_free(std::string_view sql) {
  const int timeout_ms = busy_timeout_ms_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (auto at_once = set_busy_timeout(0); !at_once) return at_once;
  Result<void, SqliteError> done;
  for (;;) {
    done = execute_batch(sql);
    if (done || (done.error().code & 0xff) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= until)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (auto restored = set_busy_timeout(timeout_ms); !restored && done) return restored;
  return done;
}

Result<void, SqliteError> Connection::execute_cached(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return stmt->run();
}

bool Connection::in_transaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_.get()) == 0;
}

std::string Connection::file_name() const {
  const char* name = sqlite3_db_filename(db_.get(), "main");
  return name != nullptr ? name : "";
}

Result<std::string, SqliteError> Connection::journal_mode() {
  auto stmt = prepare_uncached("PRAGMA journal_mode");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::string();
  return stmt->column_text(0);
}

Result<void, SqliteError> Connection::set_busy_timeout(int ms) {
  if (const int rc = sqlite3_busy_timeout(db_.get(), ms); rc != SQLITE_OK)
    return std::unexpected(SqliteError::from_db(db_.get(), rc));
  busy_timeout_ms_ = ms;
  return {};
}

}  // namespace vostrel
