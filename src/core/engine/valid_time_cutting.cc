/*
 * Ranks provenance labels for cut permission and builds a valid-time cut together with the ledger
 * entry that records it. make_cut resolves the cut's start and writes a rationale naming the
 * event, the correcting claim when there is one, and the bounds. It stamps both records with the
 * order's agent and recorded_at and with fresh random ids.
 */
#include "core/engine/valid_time_cutting.h"

#include <string>
#include <utility>

#include "support/json.h"

namespace vostrel {
namespace {

// The ranks run from 3 (UserAsserted) down to 0 (RecallReEntry); any other external kind ranks 2.
int strength(const ProvenanceLabel& label) {
  switch (label.type) {
    case ProvenanceLabel::Type::External:
      return label.kind == ExternalKind::UserAsserted ? 3 : 2;
    case ProvenanceLabel::Type::ModelDerived:
      return 1;
    case ProvenanceLabel::Type::RecallReEntry:
      return 0;
  }
  return 0;
}

// Instants in rationales use the offset form, as the supersession's bound_at.
Json instant_or_null(const std::optional<Timestamp>& at) {
  return at ? Json(at->to_offset_string()) : Json(nullptr);
}

}  // namespace

bool is_stronger(const ProvenanceLabel& a, const ProvenanceLabel& b) {
  // Strict: equal strength is not stronger.
  return strength(a) > strength(b);
}

CutWithEntry make_cut(const CutOrder& order, const Claim& target,
                      std::optional<Disposition> latest) {
  // Only a retraction with no start falls back to the target's start, e.g. a window starting at T
  // gives a cut from T. A correction with no start keeps it open.
  const std::optional<Timestamp> start =
      order.start || order.correcting_claim ? order.start : target.valid_time.start;
  Json rationale = Json::object();
  if (order.correcting_claim) {
    rationale["by"] = order.correcting_claim->to_string();
    rationale["event"] = "valid_time_correction";
  } else {
    rationale["event"] = "valid_time_retraction";
  }
  // An open bound is written as JSON null.
  rationale["from"] = instant_or_null(start);
  rationale["until"] = instant_or_null(order.end);

  CutWithEntry made;
  made.cut = ValidTimeCut{
      .cut_id = Uuid::new_random(),
      .agent_id = order.agent_id,
      .target_claim_id = target.claim_ref,
      .correcting_claim_id = order.correcting_claim,
      .start = start,
      .end = order.end,
      .recorded_at = order.recorded_at,
  };
  made.entry = LedgerEntry{
      .entry_id = Uuid::new_random(),
      .agent_id = order.agent_id,
      .claim_ref = target.claim_ref,
      .event_kind = LedgerEventKind::ValidityAsserted,
      .disposition = latest.value_or(Disposition::CommittedCheap),
      .rationale = std::move(rationale),
      .recorded_at = order.recorded_at,
  };
  return made;
}

}  // namespace vostrel
