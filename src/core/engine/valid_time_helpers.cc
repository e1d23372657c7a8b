#include "core/engine/valid_time_helpers.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace vostrel {
namespace {

// Half-open: the window holds from its start (inclusive) to its end
// (exclusive). A window without a start holds nowhere.
bool holds_at(const ValidTime& window, Timestamp instant) {
  if (!window.start || *window.start > instant) return false;
  return !window.end || instant < *window.end;
}

// NaN is never trusted: `>=` is false for it.
bool is_trusted_window(const ValidTime& window, float threshold) {
  return window.start.has_value() && window.valid_time_confidence >= threshold;
}

}  // namespace

bool is_trusted_succession(const std::vector<const Claim*>& claims, float threshold) {
  for (const Claim* claim : claims) {
    if (!is_trusted_window(claim->valid_time, threshold)) return false;
  }
  for (std::size_t i = 0; i < claims.size(); ++i) {
    for (std::size_t j = i + 1; j < claims.size(); ++j) {
      if (!valid_times_non_overlapping(claims[i]->valid_time, claims[j]->valid_time)) return false;
    }
  }
  return true;
}

bool valid_times_non_overlapping(const ValidTime& a, const ValidTime& b) {
  // Every caller screens for a start first (a window without one is never
  // trusted), so reaching this without one is a programming error, not input.
  if (!a.start || !b.start) {
    throw std::logic_error("valid_times_non_overlapping: window without a start");
  }
  return (a.end && *b.start >= *a.end) || (b.end && *a.start >= *b.end);
}

const Claim* select_by_valid_time_instant(const std::vector<const Claim*>& claims,
                                          Timestamp instant) {
  for (const Claim* claim : claims) {
    if (holds_at(claim->valid_time, instant)) return claim;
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
