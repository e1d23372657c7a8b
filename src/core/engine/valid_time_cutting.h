#pragma once

// Cutting valid time out of claims: who may cut whom, and the cut and its
// ledger entry.

#include <optional>

#include "support/timestamp.h"
#include "types/claim.h"
#include "types/disposition.h"
#include "types/ledger.h"
#include "types/provenance.h"
#include "types/valid_time_cut.h"

namespace vostrel {

// External/UserAsserted > External/ExternalFirstHand > ModelDerived >
// RecallReEntry. A claim may be cut by a correction or a retraction of at
// least its own strength.
bool is_stronger(const ProvenanceLabel& a, const ProvenanceLabel& b);

// Who cuts and over what: a correcting claim cuts its own window; a
// retraction (no correcting claim) cuts [start, end), where an absent start
// means the target's own start.
struct CutOrder {
  AgentId agent_id;
  std::optional<ClaimRef> correcting_claim;
  std::optional<Timestamp> start;
  std::optional<Timestamp> end;
  Timestamp recorded_at;
};

struct CutWithEntry {
  ValidTimeCut cut;
  LedgerEntry entry;  // ValidityAsserted, with the target's latest disposition
};

// The cut of `target` and its ledger entry; `latest` is the target's latest
// disposition (CommittedCheap when it has none).
CutWithEntry make_cut(const CutOrder& order, const Claim& target,
                      std::optional<Disposition> latest);

}  // namespace vostrel
