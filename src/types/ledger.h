/*
 * Declares the kinds of audit ledger events, their text names and one ledger record. EnumNames
 * maps each enumerator to text equal to its own identifier. LedgerEntry ties an event to an agent,
 * a claim, a disposition, an optional rationale and a recording time, with equality defined out of
 * line.
 */
#pragma once

#include <optional>

#include "support/json.h"
#include "support/shared_json.h"
#include "support/timestamp.h"
#include "support/uuid.h"
#include "types/disposition.h"
#include "types/enum_names.h"
#include "types/identity.h"

namespace vostrel {

enum class LedgerEventKind {
  ClaimCommitted,
  ValidityAsserted,
  AdjudicationRequested,
  AdjudicationResolved,
  RecallReEntryDetected,
  Quarantined,
  DependentFlaggedPendingReview,
  ServedAsInjected,
  AdjudicationExpired,
};

template <>
struct EnumNames<LedgerEventKind> {
  // Nine pairs, one per enumerator. Adding an event kind requires a pair here and a larger array
  // size.
  static constexpr std::array<std::pair<LedgerEventKind, std::string_view>, 9> kNames{{
      {LedgerEventKind::ClaimCommitted, "ClaimCommitted"},
      {LedgerEventKind::ValidityAsserted, "ValidityAsserted"},
      {LedgerEventKind::AdjudicationRequested, "AdjudicationRequested"},
      {LedgerEventKind::AdjudicationResolved, "AdjudicationResolved"},
      {LedgerEventKind::RecallReEntryDetected, "RecallReEntryDetected"},
      {LedgerEventKind::Quarantined, "Quarantined"},
      {LedgerEventKind::DependentFlaggedPendingReview, "DependentFlaggedPendingReview"},
      {LedgerEventKind::ServedAsInjected, "ServedAsInjected"},
      {LedgerEventKind::AdjudicationExpired, "AdjudicationExpired"},
  }};
};

// One decision about a claim in the append-only audit ledger.
struct LedgerEntry {
  Uuid entry_id;
  AgentId agent_id;
  ClaimRef claim_ref;
  // A default-built entry reads as a cheap claim commit until its fields are set.
  LedgerEventKind event_kind = LedgerEventKind::ClaimCommitted;
  Disposition disposition = Disposition::CommittedCheap;
  // An absent rationale differs from a present empty one, both in equality and in the record
  // written.
  std::optional<SharedJson> rationale;  // shared: never modified once made
  Timestamp recorded_at;

  // Compares rationales by JSON content and every other field with ==.
  friend bool operator==(const LedgerEntry& a, const LedgerEntry& b);
};

}  // namespace vostrel
