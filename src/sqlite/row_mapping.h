#pragma once

// Records to statement parameters and result rows to records, for the four
// history tables. Identifiers are written as UUID text, timestamps in offset
// form ("+00:00"), enumerations as their storage strings, confidences widened
// to double; optional values as NULL.
//
// A row that cannot become a record fails with SqliteStoreError::row_mapping
// (the invalid-column-type error with the message as column name); for an
// unknown storage string the message is the whole Mapping error text,
// "Mapping error: unknown ... value: {text}". A column holding a value of the
// wrong storage type fails with the library-style column type error.

#include <string_view>

#include "sqlite/connection.h"
#include "sqlite/store_error.h"
#include "support/result.h"
#include "types/claim.h"
#include "types/edge.h"
#include "types/ledger.h"
#include "types/validity.h"

namespace vostrel {

// The parameters of the four inserts, in the statements' numbering. JSON
// values are written compact with object keys ascending; the JSON writer
// cannot fail (non-finite numbers become null), so binding cannot either,
// and binding errors of the library surface at the statement's step.
void bind_claim(Statement& stmt, const Claim& claim);
void bind_claim_edge(Statement& stmt, const ClaimEdge& edge);
void bind_ledger_entry(Statement& stmt, const LedgerEntry& entry);
void bind_validity_assertion(Statement& stmt, const ValidityAssertion& assertion);

// The current row, in the column order of the store's SELECT statements.
// A claim's single valid_time_confidence column fills both the window's and
// the confidence's valid_time_confidence.
Result<Claim, SqliteStoreError> claim_from_row(const Statement& row);
Result<ClaimEdge, SqliteStoreError> claim_edge_from_row(const Statement& row);
Result<LedgerEntry, SqliteStoreError> ledger_entry_from_row(const Statement& row);
Result<ValidityAssertion, SqliteStoreError> validity_assertion_from_row(const Statement& row);

// Reads the UUID text in column `index`; a parse failure is a row mapping
// failure "{label}: {detail}".
Result<Uuid, SqliteStoreError> uuid_column(const Statement& row, int index,
                                           std::string_view label);

// Parses a stored timestamp; a failure is a row mapping failure
// "{label}: {detail}".
Result<Timestamp, SqliteStoreError> parse_stored_timestamp(std::string_view text,
                                                          std::string_view label);

}  // namespace vostrel
