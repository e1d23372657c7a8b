/*
 * Builds the grouped-read SQL, whose IN list length depends on how many claim identifiers are in a
 * group. The agent is always ?1, the identifiers are numbered from ?2, and any trailing bound
 * comes after them.
 */
#include "sqlite/queries.h"

namespace vostrel::queries {

namespace {

// "?{first}, ?{first+1}, ..." for `count` parameters.
std::string placeholders(std::size_t first, std::size_t count) {
  // For example, first 2 and count 3 give "?2, ?3, ?4". A count of 0 gives an empty string, which
  // would leave "IN ()" in the statement.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += '?';
    text += std::to_string(first + i);
  }
  return text;
}

}  // namespace

std::string ledger_for_claims(std::size_t count, bool with_as_of) {
  std::string sql =
      "SELECT entry_id, agent_id, claim_id, event_kind, disposition, rationale, recorded_at "
      "FROM ledger_entries WHERE agent_id = ?1 AND claim_id IN (";
  sql += placeholders(2, count);
  sql += ")";
  // The as-of bound takes the next number after the identifiers. With count 3, the identifiers are
  // ?2 to ?4 and the bound is ?5.
  if (with_as_of) {
    sql += " AND +recorded_at <= ?";
    sql += std::to_string(count + 2);
  }
  // Equal recorded_at values are ordered latest-written first. The + keeps the sort off the time
  // index, as the header explains.
  sql += " ORDER BY +recorded_at ASC, rowid DESC";
  return sql;
}

std::string validity_assertions_for_claims(std::size_t count) {
  std::string sql =
      "SELECT assertion_id, agent_id, target_claim_id, assertion_kind, bound_at, reopen_at, "
      "provenance_label, value_confidence, valid_time_confidence, asserted_at FROM "
      "validity_assertions WHERE agent_id = ?1 AND target_claim_id IN (";
  sql += placeholders(2, count);
  sql += ") ORDER BY asserted_at ASC, rowid DESC";
  return sql;
}

std::string known_claims(std::size_t count) {
  std::string sql = "SELECT claim_id FROM claims WHERE agent_id = ?1 AND claim_id IN (";
  sql += placeholders(2, count);
  sql += ")";
  return sql;
}

}  // namespace vostrel::queries
