#pragma once

// Effective valid time: a claim's window less the stretches cut out of it.

#include <optional>
#include <vector>

#include "support/timestamp.h"
#include "types/claim.h"

namespace vostrel {

// A half-open stretch [start, end) of valid time. No start: from the
// beginning (minus infinity for the arithmetic); no end: open.
struct ValidPiece {
  std::optional<Timestamp> start;
  std::optional<Timestamp> end;

  friend bool operator==(const ValidPiece&, const ValidPiece&) = default;
};

// `window` less every stretch in `cuts`, as pieces in time order: zero, one
// or more. Without cuts, the window exactly as stored.
std::vector<ValidPiece> cut_valid_time(const ValidTime& window, const std::vector<ValidPiece>& cuts);

// True when one of the pieces holds at `instant` (start <= instant < end).
bool pieces_hold_at(const std::vector<ValidPiece>& pieces, Timestamp instant);

// True when no piece of `a` shares an instant with a piece of `b`.
bool pieces_apart(const std::vector<ValidPiece>& a, const std::vector<ValidPiece>& b);

}  // namespace vostrel
