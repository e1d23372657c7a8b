#pragma once

// The errors of the SQLite subsystem. SqliteError is what the library reported
// (its extended result code and the message read right after the failing call);
// MigrationError and SqliteStoreError wrap it with their own prefixes, so a
// migration failure seen through the store error reads
// "Migration error: SQLite error during migration: {message}".

#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace vostrel {

struct SqliteError {
  int code = 0;  // extended result code; SQLITE_MISMATCH for column type errors
  std::string message;

  // The library's message after a failing call on `db` (which may be null
  // when the library could not even allocate a handle).
  static SqliteError from_db(sqlite3* db, int code);

  // A column whose stored type is not the one the reader expects:
  // "Invalid column type {type} at index: {index}, name: {name}".
  static SqliteError invalid_column_type(std::string_view type, int index, std::string_view name);

  std::string display() const { return message; }

  friend bool operator==(const SqliteError&, const SqliteError&) = default;
};

class MigrationError {
 public:
  enum class Kind { Sqlite };

  MigrationError(SqliteError error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

  Kind kind() const { return Kind::Sqlite; }
  const SqliteError& sqlite_error() const { return error_; }

  // "SQLite error during migration: {sqlite error}"
  std::string display() const;

 private:
  SqliteError error_;
};

class SqliteStoreError {
 public:
  // WriterBusy: the database's write lock stayed with another connection (of
  // another engine or process) for the whole busy timeout; its cause is the
  // library's "database is locked" error.
  enum class Kind { Sqlite, Migration, Mapping, TxnAlreadyOpen, WriterBusy };

  // Implicit so that a failing library call can be returned from a function
  // whose error type is SqliteStoreError as it is.
  SqliteStoreError(SqliteError error);      // NOLINT
  SqliteStoreError(MigrationError error);   // NOLINT

  static SqliteStoreError mapping(std::string message);
  static SqliteStoreError txn_already_open();
  // "the database is busy with another writer (waited {waited_ms} ms for the
  // write lock)"
  static SqliteStoreError writer_busy(SqliteError cause, int waited_ms);

  // A read row that could not be turned into a record. It is reported as the
  // library's invalid-column-type error for column 0 with `message` in the
  // place of the column name, so it shows as
  // "SQLite error: Invalid column type Text at index: 0, name: {message}".
  static SqliteStoreError row_mapping(std::string_view message);

  Kind kind() const { return kind_; }

  // The wrapped library error of Sqlite and WriterBusy, else null.
  const SqliteError* sqlite_error() const;
  // The wrapped migration error of Migration, else null.
  const MigrationError* migration_error() const;
  // The message of Mapping (empty otherwise).
  const std::string& mapping_message() const { return mapping_message_; }

  // "SQLite error: {sqlite error}", "Migration error: {migration error}",
  // "Mapping error: {message}", or the TxnAlreadyOpen or WriterBusy text.
  std::string display() const;

 private:
  explicit SqliteStoreError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<SqliteError> sqlite_;
  std::optional<MigrationError> migration_;
  std::string mapping_message_;
  int waited_ms_ = 0;  // WriterBusy
};

}  // namespace vostrel
