/*
 * Stores one cut of valid time and loads a line's cuts, binding and reading rows through the
 * shared record_rows rules. Loading treats a file without the cuts table as holding no cuts.
 */
#include "sqlite/valid_time_cuts.h"

#include <utility>

#include "sqlite/queries.h"
#include "sqlite/store_support.h"
#include "support/try.h"
#include "storage/record_rows.h"

namespace vostrel {
namespace {

// Prefix of the prepare error message that marks the table as absent.
constexpr std::string_view kNoCutsTable = "no such table: valid_time_cuts";

}  // namespace

Result<void, SqliteStoreError> insert_valid_time_cut(Connection& connection,
                                                     const ValidTimeCut& cut) {
  VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(queries::kInsertValidTimeCut));
  record_rows::bind_valid_time_cut(stmt, cut);
  VOSTREL_TRY(stmt.run());
  return {};
}

Result<std::vector<ValidTimeCut>, SqliteStoreError> select_valid_time_cuts(
    Connection& connection, const AgentId& agent, std::string_view subject,
    std::string_view predicate) {
  std::vector<ValidTimeCut> cuts;
  auto stmt = connection.prepare(queries::kLoadLineValidTimeCuts);
  // Only a message starting with kNoCutsTable yields the empty list; every other prepare failure
  // goes back to the caller.
  if (!stmt) {
    // A file the engine did not give the table to (opened read-only, or of
    // a newer version) has never held a cut.
    if (stmt.error().message.starts_with(kNoCutsTable)) return cuts;
    return std::unexpected(SqliteStoreError(std::move(stmt.error())));
  }
  stmt->bind_borrowed_text(1, agent);
  stmt->bind_borrowed_text(2, subject);
  stmt->bind_borrowed_text(3, predicate);
  // A row that cannot become a cut fails the whole read with its row mapping error.
  VOSTREL_TRY(collect_rows(*stmt, record_rows::valid_time_cut_from_row<SqliteStoreError, Statement>,
                           cuts));
  return cuts;
}

}  // namespace vostrel
