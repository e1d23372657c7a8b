/*
 * Builds the two IN-list statements, whose placeholder count depends on how many claims a line
 * holds. All the other statements are fixed strings.
 */
#include "floor/sql.h"

#include <string>

namespace vostrel::bench {
namespace {

void append_placeholders(std::string& sql, std::size_t n) {
  // Numbering starts at ?2 because ?1 is the agent, so n = 3 gives "?2, ?3, ?4".
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) sql += ", ";
    sql += '?';
    sql += std::to_string(i + 2);
  }
}

}  // namespace

std::string ledger_for_claims_sql(std::size_t n, bool as_of) {
  std::string sql =
      "SELECT " FLOOR_LEDGER_COLUMNS
      " FROM ledger_entries INDEXED BY idx_ledger_agent_claim WHERE agent_id = ?1 AND claim_id IN (";
  append_placeholders(sql, n);
  sql += ')';
  if (as_of) {
    // The time bound takes the number after the last id, which is ?5 when n = 3.
    sql += " AND recorded_at <= ?";
    sql += std::to_string(n + 2);
  }
  sql += " ORDER BY recorded_at ASC, rowid DESC";
  return sql;
}

std::string assertions_for_claims_sql(std::size_t n) {
  std::string sql =
      "SELECT assertion_id, agent_id, target_claim_id, assertion_kind, bound_at, reopen_at, "
      "provenance_label, value_confidence, valid_time_confidence, asserted_at "
      "FROM validity_assertions WHERE agent_id = ?1 AND target_claim_id IN (";
  append_placeholders(sql, n);
  sql += ") ORDER BY asserted_at ASC";
  return sql;
}

}  // namespace vostrel::bench
