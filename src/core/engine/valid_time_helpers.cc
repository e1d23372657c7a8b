#include "core/engine/valid_time_helpers.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace vostrel {
// NaN is never trusted: `>=` is false for it.
bool is_trusted_window(const ValidTime& window, float threshold) {
  return window.start.has_value() && window.valid_time_confidence >= threshold;
}

bool is_trusted_succession(const std::vector<TimedClaim>& claims, float threshold) {
  for (const TimedClaim& timed : claims) {
    if (!is_trusted_window(timed.claim->valid_time, threshold)) return false;
  }
  for (std::size_t i = 0; i < claims.size(); ++i) {
    for (std::size_t j = i + 1; j < claims.size(); ++j) {
      if (!pieces_apart(*claims[i].pieces, *claims[j].pieces)) return false;
    }
  }
  return true;
}

const Claim* select_by_valid_time_instant(const std::vector<TimedClaim>& claims,
                                          Timestamp instant) {
  for (const TimedClaim& timed : claims) {
    if (pieces_hold_at(*timed.pieces, instant)) return timed.claim;
  }
  return nullptr;
}

Timestamp effective_instant(const Claim& claim, float threshold) {
  if (is_trusted_window(claim.valid_time, threshold)) return *claim.valid_time.start;
  return claim.transaction_time;
}

void sort_in_fold_order(std::vector<Claim>& claims, float threshold) {
  // claim_ref compares as its 16 bytes: the final tie-break makes the order
  // total, so equal inputs fold the same way whatever order they were loaded in.
  // The keys are worked out once and the claims moved once: a claim is large,
  // and sorting the claims themselves would move each of them many times.
  struct Key {
    Timestamp effective;
    Timestamp transaction_time;
    ClaimRef claim_ref;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(claims.size());
  for (std::size_t i = 0; i < claims.size(); ++i) {
    const Claim& c = claims[i];
    keys.push_back(Key{effective_instant(c, threshold), c.transaction_time, c.claim_ref, i});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return std::tie(a.effective, a.transaction_time, a.claim_ref) <
           std::tie(b.effective, b.transaction_time, b.claim_ref);
  });
  bool in_order = true;
  for (std::size_t i = 0; i < keys.size() && in_order; ++i) in_order = keys[i].index == i;
  if (in_order) return;
  std::vector<Claim> sorted;
  sorted.reserve(claims.size());
  for (const Key& key : keys) sorted.push_back(std::move(claims[key.index]));
  claims = std::move(sorted);
}

}  // namespace vostrel
