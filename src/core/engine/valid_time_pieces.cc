#include "core/engine/valid_time_pieces.h"

namespace vostrel {
namespace {

// Compares starts and ends where an absent start is minus infinity and an
// absent end plus infinity: true when the stretch from `start` to `end` holds
// no instant at all.
bool empty_between(const std::optional<Timestamp>& start, const std::optional<Timestamp>& end) {
  return start && end && *end <= *start;
}

// `piece` less `cut`: what lies before the cut and what lies after it.
void subtract(const ValidPiece& piece, const ValidPiece& cut, std::vector<ValidPiece>& out) {
  // The cut misses the piece: it ends before the piece starts or starts
  // after the piece ends.
  if (empty_between(piece.start, cut.end) || empty_between(cut.start, piece.end)) {
    out.push_back(piece);
    return;
  }
  if (cut.start && !empty_between(piece.start, cut.start)) out.push_back({piece.start, cut.start});
  if (cut.end && !empty_between(cut.end, piece.end)) out.push_back({cut.end, piece.end});
}

bool overlap(const ValidPiece& a, const ValidPiece& b) {
  return !empty_between(a.start, b.end) && !empty_between(b.start, a.end);
}

}  // namespace

std::vector<ValidPiece> cut_valid_time(const ValidTime& window,
                                       const std::vector<ValidPiece>& cuts) {
  std::vector<ValidPiece> pieces{{window.start, window.end}};
  for (const ValidPiece& cut : cuts) {
    std::vector<ValidPiece> left;
    for (const ValidPiece& piece : pieces) subtract(piece, cut, left);
    pieces = std::move(left);
  }
  return pieces;
}

bool pieces_hold_at(const std::vector<ValidPiece>& pieces, Timestamp instant) {
  for (const ValidPiece& piece : pieces) {
    if ((!piece.start || *piece.start <= instant) && (!piece.end || instant < *piece.end))
      return true;
  }
  return false;
}

bool pieces_apart(const std::vector<ValidPiece>& a, const std::vector<ValidPiece>& b) {
  for (const ValidPiece& x : a) {
    for (const ValidPiece& y : b) {
      if (overlap(x, y)) return false;
    }
  }
  return true;
}

}  // namespace vostrel
