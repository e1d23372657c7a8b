#pragma once

#include <optional>
#include <vector>

#include "types/claim.h"

namespace vostrel {

// True when every claim has a start and a confidence >= threshold (NaN fails)
// and no two windows overlap. An empty list is a trusted succession.
bool is_trusted_succession(const std::vector<const Claim*>& claims, float threshold);

// (a.end known and b.start >= a.end) or (b.end known and a.start >= b.end).
// Both windows must have a start.
bool valid_times_non_overlapping(const ValidTime& a, const ValidTime& b);

// The first claim whose window holds at `instant` (start <= instant < end).
const Claim* select_by_valid_time_instant(const std::vector<const Claim*>& claims,
                                          Timestamp instant);

// The fold order key: the window's start when its confidence >= threshold and
// it has one, else the transaction time.
Timestamp effective_instant(const Claim& claim, float threshold);

// Stable sort by (effective instant, transaction time, claim_ref bytes).
void sort_in_fold_order(std::vector<Claim>& claims, float threshold);

}  // namespace vostrel
