#pragma once

// The opening every use case that judges one subject line shares: in one
// session, the line's claims, the ledger entries about them and so their
// latest dispositions, the validity assertions, and the fold of it all. The
// use cases then read their own decisions from the one value it returns.

#include <optional>
#include <vector>

#include "core/calibration.h"
#include "core/engine/truth_engine.h"
#include "core/error.h"
#include "core/ports/persistence.h"
#include "types/belief.h"
#include "types/proposal.h"

namespace vostrel {

// Which state of the line to read and fold.
struct LineView {
  // What the engine knew then: only claims and entries stamped at or before
  // it. None: everything stored.
  std::optional<Timestamp> as_of;
  // The instant liveness and successions are judged at.
  Timestamp at;
  // The valid-time instant a trusted succession answers for; none: `at`.
  std::optional<Timestamp> valid_at;
  // Claims left out of the fold (a correction is judged without the claims
  // it corrects).
  std::vector<ClaimRef> without = {};
};

struct FoldedLine {
  // Every entry about the line's claims, as the store returns them.
  std::vector<LedgerEntry> entries;
  FoldResult fold;
};

// Reads and folds `line` in `session`. A failed read (of the line, its ledger
// or its assertions) is a Persistence error. Latest dispositions come from
// every entry of the line's claims, however long the agent's history is: a
// cap on the agent's ledger would hide the decisions about its newest claims.
MemResult<FoldedLine> read_folded_line(PersistencePort& store, PortSession& session,
                                       const EngineCalibration& calibration,
                                       const SubjectLineRef& line, const LineView& view);

// The belief a challenger is judged against: the line's first current claim.
std::optional<Belief> incumbent_of(const FoldResult& fold);

// The gate's decision on `challenger` against the folded line's incumbent.
GateDecision judge(const FoldResult& fold, const Claim& challenger,
                   const EngineCalibration& calibration, bool oracle_present);

}  // namespace vostrel
