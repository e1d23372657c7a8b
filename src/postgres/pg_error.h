#pragma once

// The errors of the PostgreSQL adapter. PgError is what the server or libpq
// reported (the SQLSTATE when there is one, and the primary message);
// PgStoreError wraps it the way the SQLite adapter's store error wraps the
// library's, with "PostgreSQL error: " where that one shows "SQLite error: ",
// and keeps the texts that come from the store itself (mapping errors, the
// open-transaction and busy texts) word for word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

struct PgError {
  std::string sqlstate;  // five characters, or empty for a client-side failure
  std::string message;

  // A column whose stored type is not the one the reader expects:
  // "Invalid column type {type} at index: {index}, name: {name}".
  static PgError invalid_column_type(std::string_view type, int index, std::string_view name);

  std::string display() const { return message; }
  friend bool operator==(const PgError&, const PgError&) = default;
};

class PgStoreError {
 public:
  // Postgres: the server or libpq failed; Migration: bringing the schema up
  // to date failed; SchemaTooNew: the database holds a newer schema than
  // this engine knows, and is left alone; Mapping, TxnAlreadyOpen and
  // WriterBusy as in the SQLite adapter (WriterBusy: another writer of the
  // same agent kept its lock for the whole lock timeout); OutcomeUnknown: the
  // connection was lost while COMMIT was under way, so the write may or may
  // not have been committed.
  enum class Kind {
    Postgres,
    Migration,
    SchemaTooNew,
    Mapping,
    TxnAlreadyOpen,
    WriterBusy,
    OutcomeUnknown
  };

  // Implicit so that a failing libpq call can be returned from a function
  // whose error type is PgStoreError as it is.
  PgStoreError(PgError error);  // NOLINT

  static PgStoreError migration(PgError error);
  static PgStoreError schema_too_new(std::int64_t found, std::int64_t known);
  static PgStoreError mapping(std::string message);
  static PgStoreError txn_already_open();
  static PgStoreError writer_busy(PgError cause, int waited_ms);
  static PgStoreError outcome_unknown(PgError cause);
  // A read row that could not be turned into a record, shown as
  // "PostgreSQL error: Invalid column type Text at index: 0, name: {message}"
  // (the SQLite adapter's form, under this adapter's prefix).
  static PgStoreError row_mapping(std::string_view message);

  Kind kind() const { return kind_; }
  // The wrapped server or libpq error, when there is one.
  const PgError* pg_error() const { return pg_ ? &*pg_ : nullptr; }

  std::string display() const;

 private:
  explicit PgStoreError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<PgError> pg_;
  std::string text_;  // Mapping: the message; SchemaTooNew: the versions
  int waited_ms_ = 0;  // WriterBusy
};

}  // namespace vostrel
