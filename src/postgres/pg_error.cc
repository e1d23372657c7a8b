/*
 * Builds and renders the PostgreSQL adapter's errors. Each PgStoreError factory sets the kind and
 * fills only the fields that kind uses: the wrapped PgError, the text, or the waited time. display
 * turns the kind back into the message shown to users.
 */
#include "postgres/pg_error.h"

#include <utility>

#include "storage/store_texts.h"

namespace vostrel {

PgError PgError::invalid_column_type(std::string_view type, int index, std::string_view name) {
  // The empty SQLSTATE marks this as a client-side failure rather than one the server reported.
  return PgError{"", store_texts::invalid_column_type(type, index, name)};
}

PgStoreError::PgStoreError(PgError error) : kind_(Kind::Postgres) { pg_ = std::move(error); }

PgStoreError PgStoreError::migration(PgError error) {
  PgStoreError e(Kind::Migration);
  e.pg_ = std::move(error);
  return e;
}

PgStoreError PgStoreError::schema_too_new(std::int64_t found, std::int64_t known) {
  PgStoreError e(Kind::SchemaTooNew);
  // For example, found 7 and known 5 gives "the database holds schema version 7, newer than the
  // version this engine knows (5); it was left unchanged", which display prefixes with "Migration
  // error: ".
  e.text_ = "the database holds schema version " + std::to_string(found) +
            ", newer than the version this engine knows (" + std::to_string(known) +
            "); it was left unchanged";
  return e;
}

PgStoreError PgStoreError::mapping(std::string message) {
  PgStoreError e(Kind::Mapping);
  e.text_ = std::move(message);
  return e;
}

PgStoreError PgStoreError::txn_already_open() { return PgStoreError(Kind::TxnAlreadyOpen); }

PgStoreError PgStoreError::writer_busy(PgError cause, int waited_ms) {
  PgStoreError e(Kind::WriterBusy);
  e.pg_ = std::move(cause);
  e.waited_ms_ = waited_ms;
  return e;
}

PgStoreError PgStoreError::outcome_unknown(PgError cause) {
  PgStoreError e(Kind::OutcomeUnknown);
  e.pg_ = std::move(cause);
  return e;
}

PgStoreError PgStoreError::row_mapping(std::string_view message) {
  // Reuses the invalid-column-type form with type Text, index 0 and the message in the name slot.
  // Being built through the PgError constructor, it has kind Postgres, so display prefixes it with
  // "PostgreSQL error: ".
  return PgStoreError(PgError::invalid_column_type("Text", 0, message));
}

std::string PgStoreError::display() const {
  switch (kind_) {
    case Kind::Postgres:
      // The Postgres, Migration and OutcomeUnknown cases dereference pg_ without a check. Their
      // constructors and factories always set it, so any new way of making these kinds must set it
      // too.
      return "PostgreSQL error: " + pg_->display();
    case Kind::Migration:
      return "Migration error: PostgreSQL error during migration: " + pg_->display();
    case Kind::SchemaTooNew:
      return "Migration error: " + text_;
    case Kind::Mapping:
      return "Mapping error: " + text_;
    case Kind::TxnAlreadyOpen:
      return store_texts::txn_already_open();
    case Kind::WriterBusy:
      return store_texts::writer_busy(waited_ms_);
    case Kind::OutcomeUnknown:
      return "PostgreSQL error: the connection was lost during COMMIT, so whether the write "
             "was committed is unknown: " +
             pg_->display();
  }
  // Reached only for a kind value outside the enumerators, which then displays as empty text.
  return {};
}

}  // namespace vostrel
