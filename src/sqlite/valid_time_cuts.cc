#include "sqlite/valid_time_cuts.h"

#include <optional>
#include <string>
#include <utility>

#include "sqlite/row_mapping.h"
#include "sqlite/store_support.h"
#include "sqlite/try.h"

namespace vostrel {
namespace {

constexpr std::string_view kInsertCut =
    "INSERT INTO valid_time_cuts ( cut_id, agent_id, target_claim_id, correcting_claim_id, "
    "cut_start, cut_end, recorded_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// Starts from the line's claims (idx_claims_subject_line), then each claim's
// cuts through idx_valid_time_cuts_target.
constexpr std::string_view kSelectLineCuts =
    "SELECT k.cut_id, k.agent_id, k.target_claim_id, k.correcting_claim_id, k.cut_start, "
    "k.cut_end, k.recorded_at FROM claims c CROSS JOIN valid_time_cuts k ON k.agent_id = "
    "c.agent_id AND k.target_claim_id = c.claim_id WHERE c.agent_id = ?1 AND c.subject = ?2 "
    "AND c.predicate = ?3 ORDER BY k.recorded_at ASC, k.rowid ASC";

constexpr std::string_view kNoCutsTable = "no such table: valid_time_cuts";

std::optional<std::string> optional_instant_text(const std::optional<Timestamp>& at) {
  if (!at) return std::nullopt;
  return at->to_offset_string();
}

Result<std::optional<Timestamp>, SqliteStoreError> optional_instant(const Statement& row,
                                                                     int index,
                                                                     std::string_view label) {
  VOSTREL_TRY_ASSIGN(auto text, row.column_optional_text_view(index));
  if (!text) return std::optional<Timestamp>();
  VOSTREL_TRY_ASSIGN(auto at, parse_stored_timestamp(*text, label));
  return std::optional<Timestamp>(at);
}

Result<ValidTimeCut, SqliteStoreError> cut_from_row(const Statement& row) {
  ValidTimeCut cut;
  VOSTREL_TRY_ASSIGN(cut.cut_id, uuid_column(row, 0, "cut_id UUID"));
  VOSTREL_TRY_ASSIGN(cut.agent_id, row.column_text(1));
  VOSTREL_TRY_ASSIGN(cut.target_claim_id, uuid_column(row, 2, "target_claim_id UUID"));
  VOSTREL_TRY_ASSIGN(auto correcting, row.column_optional_text_view(3));
  if (correcting) {
    VOSTREL_TRY_ASSIGN(cut.correcting_claim_id, uuid_column(row, 3, "correcting_claim_id UUID"));
  }
  VOSTREL_TRY_ASSIGN(cut.start, optional_instant(row, 4, "cut_start parse"));
  VOSTREL_TRY_ASSIGN(cut.end, optional_instant(row, 5, "cut_end parse"));
  VOSTREL_TRY_ASSIGN(auto recorded_at, row.column_text_view(6));
  VOSTREL_TRY_ASSIGN(cut.recorded_at, parse_stored_timestamp(recorded_at, "recorded_at parse"));
  return cut;
}

}  // namespace

Result<void, SqliteStoreError> insert_valid_time_cut(Connection& connection,
                                                     const ValidTimeCut& cut) {
  VOSTREL_TRY_ASSIGN(auto stmt, connection.prepare(kInsertCut));
  stmt.bind_text(1, cut.cut_id.text().view());
  stmt.bind_text(2, cut.agent_id);
  stmt.bind_text(3, cut.target_claim_id.text().view());
  if (cut.correcting_claim_id) {
    stmt.bind_text(4, cut.correcting_claim_id->text().view());
  } else {
    stmt.bind_null(4);
  }
  stmt.bind_optional_text(5, optional_instant_text(cut.start));
  stmt.bind_optional_text(6, optional_instant_text(cut.end));
  stmt.bind_text(7, cut.recorded_at.offset_text().view());
  VOSTREL_TRY(stmt.run());
  return {};
}

Result<std::vector<ValidTimeCut>, SqliteStoreError> select_valid_time_cuts(
    Connection& connection, const AgentId& agent, std::string_view subject,
    std::string_view predicate) {
  std::vector<ValidTimeCut> cuts;
  auto stmt = connection.prepare(kSelectLineCuts);
  if (!stmt) {
    // A file the engine did not give the table to (opened read-only, or of
    // a newer version) has never held a cut.
    if (stmt.error().message.starts_with(kNoCutsTable)) return cuts;
    return std::unexpected(SqliteStoreError(std::move(stmt.error())));
  }
  stmt->bind_borrowed_text(1, agent);
  stmt->bind_borrowed_text(2, subject);
  stmt->bind_borrowed_text(3, predicate);
  VOSTREL_TRY(collect_rows(*stmt, cut_from_row, cuts));
  return cuts;
}

}  // namespace vostrel
