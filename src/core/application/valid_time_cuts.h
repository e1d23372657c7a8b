#pragma once

// The steps corrections and retractions share: checking the claims a request
// names, and cutting valid time out of them inside the caller's transaction.

#include <string_view>
#include <vector>

#include "core/engine/valid_time_cutting.h"
#include "core/error.h"
#include "core/ports/persistence.h"
#include "types/claim.h"

namespace vostrel {

// Who asks for the cuts, as the refusals name it: the request key that lists
// the claims ("corrects", "claim_refs"), the words for the one cutting ("the
// correcting claim's", "the retraction's") and its provenance.
struct CutRequester {
  std::string_view key;
  std::string_view words;
  ProvenanceLabel provenance;
};

// The named claims of `line`, in request order; the first offender refused
// with BadRequest: a claim named twice, one that is not a claim of the line
// (unknown, another agent's and another line's read the same), one of a
// stronger provenance than the requester's.
MemResult<std::vector<const Claim*>> check_cut_targets(const std::vector<Claim>& line,
                                                        const std::vector<ClaimRef>& named,
                                                        const CutRequester& requester);

// Appends one cut and its ValidityAsserted entry per target, in order.
MemResult<void> write_cuts(PersistencePort& store, PortTxn& txn, const CutOrder& order,
                           const std::vector<const Claim*>& targets);

}  // namespace vostrel
