/*
 * Gives the SQLite store plain functions over the record_rows templates. Each row reader and
 * parser instantiates its template with SqliteStoreError as the error type, and each binder passes
 * the statement straight through, so this file adds no rules of its own.
 */
#include "sqlite/row_mapping.h"

#include "storage/record_rows.h"

// The rules themselves are shared with the other database adapters
// (storage/record_rows.h); these are their SQLite instances.

namespace vostrel {

// The label is passed on unchanged and heads the message of any failure.
Result<Timestamp, SqliteStoreError> parse_stored_timestamp(std::string_view text,
                                                          std::string_view label) {
  return record_rows::parse_stored_timestamp<SqliteStoreError>(text, label);
}

Result<Uuid, SqliteStoreError> uuid_column(const Statement& row, int index,
                                           std::string_view label) {
  return record_rows::uuid_column<SqliteStoreError>(row, index, label);
}

// Binders return nothing; which parameter each field takes is decided in record_rows.
void bind_claim(Statement& stmt, const Claim& claim) { record_rows::bind_claim(stmt, claim); }

void bind_claim_edge(Statement& stmt, const ClaimEdge& edge) {
  record_rows::bind_claim_edge(stmt, edge);
}

void bind_ledger_entry(Statement& stmt, const LedgerEntry& entry) {
  record_rows::bind_ledger_entry(stmt, entry);
}

void bind_validity_assertion(Statement& stmt, const ValidityAssertion& assertion) {
  record_rows::bind_validity_assertion(stmt, assertion);
}

// The reader reads only the current row; advancing the statement is left to the caller.
Result<Claim, SqliteStoreError> claim_from_row(const Statement& row) {
  return record_rows::claim_from_row<SqliteStoreError>(row);
}

Result<ClaimEdge, SqliteStoreError> claim_edge_from_row(const Statement& row) {
  return record_rows::claim_edge_from_row<SqliteStoreError>(row);
}

Result<LedgerEntry, SqliteStoreError> ledger_entry_from_row(const Statement& row) {
  return record_rows::ledger_entry_from_row<SqliteStoreError>(row);
}

Result<ValidityAssertion, SqliteStoreError> validity_assertion_from_row(const Statement& row) {
  return record_rows::validity_assertion_from_row<SqliteStoreError>(row);
}

}  // namespace vostrel
