/*
 * Lists the dispositions a claim can be given and names them through EnumNames.
 * is_live_disposition splits them into those that keep a claim in belief and those that take it
 * out.
 */
#pragma once

#include "types/enum_names.h"

namespace vostrel {

enum class Disposition {
  CommittedCheap,
  CommittedInferred,
  QueuedForAdjudication,
  Contested,
  PendingConflict,
  PendingReview,
  PendingLowConfidence,
  Quarantined,
  Superseded,
  Invalidated,
  Reinstated,
  Rejected,
};

template <>
struct EnumNames<Disposition> {
  // The array size must equal the number of entries, and each enumerator needs exactly one entry
  // for name_of and enum_from_name to cover it.
  static constexpr std::array<std::pair<Disposition, std::string_view>, 12> kNames{{
      {Disposition::CommittedCheap, "CommittedCheap"},
      {Disposition::CommittedInferred, "CommittedInferred"},
      {Disposition::QueuedForAdjudication, "QueuedForAdjudication"},
      {Disposition::Contested, "Contested"},
      {Disposition::PendingConflict, "PendingConflict"},
      {Disposition::PendingReview, "PendingReview"},
      {Disposition::PendingLowConfidence, "PendingLowConfidence"},
      {Disposition::Quarantined, "Quarantined"},
      {Disposition::Superseded, "Superseded"},
      {Disposition::Invalidated, "Invalidated"},
      {Disposition::Reinstated, "Reinstated"},
      {Disposition::Rejected, "Rejected"},
  }};
};

// Quarantined, Superseded, Invalidated and Rejected take a claim out of belief.
constexpr bool is_live_disposition(Disposition d) {
  // Written as exclusions, so every enumerator not named here counts as live. For example,
  // Reinstated and PendingReview both return true.
  return d != Disposition::Quarantined && d != Disposition::Superseded &&
         d != Disposition::Invalidated && d != Disposition::Rejected;
}

}  // namespace vostrel
