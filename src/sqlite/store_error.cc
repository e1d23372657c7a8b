/*
 * Builds the SQLite subsystem's error values and their display texts. SqliteError takes the
 * library's message for a handle and falls back to the generic text for the code. SqliteStoreError
 * stores a kind and fills only the fields that kind uses; display switches on the kind to choose
 * the prefix or the fixed text.
 */
#include "sqlite/store_error.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "storage/store_texts.h"

namespace vostrel {

SqliteError SqliteError::from_db(sqlite3* db, int code) {
  // sqlite3_errmsg(nullptr) answers "out of memory", which is what a null
  // handle means here.
  const char* message = sqlite3_errmsg(db);
  // If no message can be read, sqlite3_errstr gives the library's generic text for `code`.
  return SqliteError{code, message != nullptr ? message : sqlite3_errstr(code)};
}

SqliteError SqliteError::invalid_column_type(std::string_view type, int index,
                                             std::string_view name) {
  return SqliteError{SQLITE_MISMATCH, store_texts::invalid_column_type(type, index, name)};
}

std::string MigrationError::display() const {
  return "SQLite error during migration: " + error_.display();
}

SqliteStoreError::SqliteStoreError(SqliteError error) : kind_(Kind::Sqlite) {
  sqlite_ = std::move(error);
}

SqliteStoreError::SqliteStoreError(MigrationError error) : kind_(Kind::Migration) {
  migration_ = std::move(error);
}

SqliteStoreError SqliteStoreError::mapping(std::string message) {
  // The private kind constructor leaves `sqlite_` and `migration_` empty, so both accessors return
  // null for Mapping.
  SqliteStoreError e(Kind::Mapping);
  e.mapping_message_ = std::move(message);
  return e;
}

SqliteStoreError SqliteStoreError::txn_already_open() {
  return SqliteStoreError(Kind::TxnAlreadyOpen);
}

SqliteStoreError SqliteStoreError::writer_busy(SqliteError cause, int waited_ms) {
  SqliteStoreError e(Kind::WriterBusy);
  // The cause is kept so that sqlite_error() returns it for WriterBusy as well as for Sqlite.
  e.sqlite_ = std::move(cause);
  e.waited_ms_ = waited_ms;
  return e;
}

SqliteStoreError SqliteStoreError::row_mapping(std::string_view message) {
  // The result has kind Sqlite, not Mapping, so kind() and mapping_message() do not reveal that it
  // came from row mapping.
  return SqliteStoreError(SqliteError::invalid_column_type("Text", 0, message));
}

const SqliteError* SqliteStoreError::sqlite_error() const {
  return sqlite_ ? &*sqlite_ : nullptr;
}

const MigrationError* SqliteStoreError::migration_error() const {
  return migration_ ? &*migration_ : nullptr;
}

std::string SqliteStoreError::display() const {
  switch (kind_) {
    case Kind::Sqlite:
      return "SQLite error: " + sqlite_->display();
    case Kind::Migration:
      return "Migration error: " + migration_->display();
    case Kind::Mapping:
      return "Mapping error: " + mapping_message_;
    case Kind::TxnAlreadyOpen:
      return store_texts::txn_already_open();
    case Kind::WriterBusy:
      return store_texts::writer_busy(waited_ms_);
  }
  // Reached only if `kind_` holds a value outside the listed kinds.
  return {};
}

}  // namespace vostrel
