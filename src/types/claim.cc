/*
 * Defines claim equality field by field. The optional metadata is compared with json_equal rather
 * than Json's own comparison, in the same way Fact compares its value.
 */
#include "types/claim.h"

namespace vostrel {

namespace {

bool optional_json_equal(const std::optional<Json>& a, const std::optional<Json>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Absent on both sides counts as equal; present on both defers to json_equal; one side present
  // and the other absent was already refused above.
  return !a || json_equal(*a, *b);
}

}  // namespace

bool operator==(const Claim& a, const Claim& b) {
  return a.claim_ref == b.claim_ref && a.agent_id == b.agent_id && a.fact == b.fact &&
         a.cardinality == b.cardinality && a.provenance == b.provenance &&
         a.external_anchor == b.external_anchor && a.transaction_time == b.transaction_time &&
         a.valid_time == b.valid_time && a.confidence == b.confidence &&
         a.criticality == b.criticality && a.derived_from == b.derived_from &&
         optional_json_equal(a.metadata, b.metadata) &&
         a.snapshot_schema_version == b.snapshot_schema_version;
}

}  // namespace vostrel
