#pragma once

#include <optional>
#include <vector>

#include "core/engine/valid_time_pieces.h"
#include "types/claim.h"

namespace vostrel {

// A claim with its effective valid time (its window less the cuts that
// apply), both owned elsewhere.
struct TimedClaim {
  const Claim* claim;
  const std::vector<ValidPiece>* pieces;
};

// True when every claim's own window has a start and a confidence >= threshold
// (NaN fails) and no piece of one claim overlaps a piece of another. An empty
// list is a trusted succession.
bool is_trusted_succession(const std::vector<TimedClaim>& claims, float threshold);

// The first claim with a piece holding at `instant` (start <= instant < end).
const Claim* select_by_valid_time_instant(const std::vector<TimedClaim>& claims,
                                          Timestamp instant);

// True when the window has a start and a confidence >= threshold (NaN fails).
bool is_trusted_window(const ValidTime& window, float threshold);

// The fold order key: the window's start when its confidence >= threshold and
// it has one, else the transaction time.
Timestamp effective_instant(const Claim& claim, float threshold);

// Stable sort by (effective instant, transaction time, claim_ref bytes).
void sort_in_fold_order(std::vector<Claim>& claims, float threshold);

}  // namespace vostrel
