/*
 * Equality of ledger entries, with the optional rationale compared by content.
 */
#include "types/ledger.h"

namespace vostrel {

bool operator==(const LedgerEntry& a, const LedgerEntry& b) {
  // Exactly one rationale present means unequal. Both absent falls through to the remaining
  // fields.
  if (a.rationale.has_value() != b.rationale.has_value()) return false;
  // Reached only when both are present, so dereferencing b is valid. The JSON contents are
  // compared through json_equal.
  if (a.rationale && !json_equal(*a.rationale, *b.rationale)) return false;
  return a.entry_id == b.entry_id && a.agent_id == b.agent_id && a.claim_ref == b.claim_ref &&
         a.event_kind == b.event_kind && a.disposition == b.disposition &&
         a.recorded_at == b.recorded_at;
}

}  // namespace vostrel
