/*
 * Turns a stamped claim into its belief form by copying the fields the two share. A claim's agent,
 * cardinality, external anchor, derivation list, metadata and schema version are not carried over.
 */
#include "types/belief.h"

namespace vostrel {

Belief claim_to_belief(const Claim& claim) {
  Belief b;
  b.claim_ref = claim.claim_ref;
  b.fact = claim.fact;
  b.provenance = claim.provenance;
  b.valid_time = claim.valid_time;
  b.transaction_time = claim.transaction_time;
  b.confidence = claim.confidence;
  b.currency_signal = CurrencySignal{claim.transaction_time, CurrencyState::Fresh, 0};
  b.criticality = claim.criticality;
  return b;
}

}  // namespace vostrel
