#include "core/application/ingest_claim.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/application/sessions.h"
#include "core/application/valid_time_cuts.h"
#include "core/concurrency/awaiting_oracle.h"
#include "core/engine/firewall.h"
#include "core/engine/gate.h"
#include "core/engine/gateway.h"
#include "core/engine/reconciler.h"
#include "core/engine/truth_engine.h"
#include "core/engine/valid_time_helpers.h"

namespace vostrel {
namespace {

// The longest time to live that still converts: the largest signed 64-bit
// count of milliseconds. Anything longer counts as zero.
constexpr std::uint64_t kMaxTtlSeconds = 9'223'372'036'854'775ull;
constexpr std::uint32_t kMaxTtlNanos = 807'000'000u;

std::optional<Timestamp> pending_expiry(const std::optional<Duration>& ttl, Timestamp queued_at) {
  if (!ttl) return std::nullopt;
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  const bool too_long = ttl->seconds > kMaxTtlSeconds ||
                        (ttl->seconds == kMaxTtlSeconds && ttl->nanos > kMaxTtlNanos);
  if (!too_long) {
    seconds = static_cast<std::int64_t>(ttl->seconds);
    nanos = ttl->nanos;
  }
  auto expiry = queued_at.checked_add(seconds, nanos);
  // Not a MemError: an expiry past the calendar means the calibration itself is
  // broken, and the engine handle reports a worker that throws as a failed task.
  if (!expiry) throw std::runtime_error("`DateTime + TimeDelta` overflowed");
  return expiry;
}

std::unexpected<MemError> persistence_error(PortError error) {
  return std::unexpected(MemError::persistence(std::move(error)));
}

// The sources of a claim, walked in order; the first offender is refused: a
// source named a second time, else one that is not a claim of the agent.
// Unknown identifiers and other agents' claims read the same, so a refusal
// tells nothing about another agent's data.
MemResult<void> check_lineage(PersistencePort& store, PortSession& session, const Claim& claim) {
  if (claim.derived_from.empty()) return {};
  auto known = store.known_claims(session, claim.agent_id, claim.derived_from);
  if (!known) return persistence_error(std::move(known.error()));
  const std::unordered_set<ClaimRef> stored(known->begin(), known->end());
  std::unordered_set<ClaimRef> seen;
  for (const ClaimRef& source : claim.derived_from) {
    if (!seen.insert(source).second)
      return std::unexpected(
          MemError::bad_request("derived_from names claim " + source.to_string() + " twice"));
    if (!stored.contains(source))
      return std::unexpected(
          MemError::bad_request("derived_from names an unknown claim " + source.to_string()));
  }
  return {};
}

// The gate's decision on the claim against its line as stored now.
struct Judged {
  GateDecision decision;
  std::optional<Belief> incumbent;
};

// A correcting claim is judged against its line without the claims it
// corrects (`corrected`).
MemResult<Judged> judge(PersistencePort& store, PortSession& session,
                        const EngineCalibration& calibration, const Claim& claim,
                        bool oracle_present, Timestamp transaction_time,
                        const std::vector<ClaimRef>& corrected) {
  const SubjectLineRef line{claim.agent_id, claim.fact.subject, claim.fact.predicate};
  auto line_claims =
      store.load_subject_line(session, line.agent_id, line.subject, line.predicate, std::nullopt);
  if (!line_claims) return persistence_error(std::move(line_claims.error()));
  std::erase_if(*line_claims, [&](const Claim& c) {
    return std::find(corrected.begin(), corrected.end(), c.claim_ref) != corrected.end();
  });

  // Latest dispositions come from every entry of this line's claims, however
  // long the agent's history is: a cap on the agent's ledger would hide the
  // decisions about its newest claims.
  std::vector<ClaimRef> refs;
  refs.reserve(line_claims->size());
  for (const Claim& c : *line_claims) refs.push_back(c.claim_ref);
  auto entries = store.load_ledger_for_claims(session, line.agent_id, refs, std::nullopt);
  if (!entries) return persistence_error(std::move(entries.error()));

  auto folded = fold(std::move(*line_claims), FoldContext{store, session, calibration}, line,
                     transaction_time, std::nullopt, build_latest_disposition_map(*entries));
  if (!folded) return persistence_error(std::move(folded.error()));
  Judged judged;
  const std::vector<ValidPiece>* incumbent_valid_time = nullptr;
  if (!folded->current.empty()) {
    judged.incumbent = claim_to_belief(folded->current.front().claim);
    incumbent_valid_time = &folded->current.front().effective_valid_time;
  }

  const std::vector<ClaimRef> no_superseded;
  const Proposal proposal = reconcile(ReconcilerInput{
      .superseded = no_superseded,
      .incumbent = judged.incumbent,
      .challenger = claim,
      .measured_confidence = claim.confidence.value_confidence,
      .threshold = calibration.valid_time_confidence_threshold,
      .cardinality = claim.cardinality,
      .oracle_present = oracle_present,
      .multiple_current = folded->current.size() >= 2,
      .incumbent_valid_time = incumbent_valid_time,
  });
  judged.decision = adjudicate(proposal, calibration);
  return judged;
}

// The claim, its ClaimCommitted entry and one DerivedFrom edge per source.
PortResult<ClaimRef> append_claim(PersistencePort& store, PortTxn& txn, const Claim& claim,
                                  const GateDecision& decision, Timestamp transaction_time) {
  auto claim_ref = store.append_claim(txn, claim);
  if (!claim_ref) return claim_ref;
  const LedgerEntry committed{
      .entry_id = Uuid::new_random(),
      .agent_id = claim.agent_id,
      .claim_ref = *claim_ref,
      .event_kind = LedgerEventKind::ClaimCommitted,
      .disposition = decision.disposition,
      .rationale = decision.rationale,
      .recorded_at = transaction_time,
  };
  if (auto appended = store.append_ledger_entry(txn, committed); !appended)
    return std::unexpected(std::move(appended.error()));
  for (const ClaimRef& source : claim.derived_from) {
    const ClaimEdge edge{
        .edge_id = Uuid::new_random(),
        .agent_id = claim.agent_id,
        .from_claim_id = *claim_ref,
        .to_claim_id = source,
        .edge_kind = EdgeKind::DerivedFrom,
        .created_at = transaction_time,
    };
    if (auto appended = store.append_claim_edge(txn, edge); !appended)
      return std::unexpected(std::move(appended.error()));
  }
  return claim_ref;
}

// The claims a correcting claim names, checked; none when it names none.
MemResult<std::vector<const Claim*>> check_corrects(PersistencePort& store, PortSession& session,
                                                    const EngineCalibration& calibration,
                                                    const Claim& claim,
                                                    const std::vector<ClaimRef>& corrects,
                                                    std::vector<Claim>& line) {
  if (corrects.empty()) return std::vector<const Claim*>{};
  if (!is_trusted_window(claim.valid_time, calibration.valid_time_confidence_threshold)) {
    return std::unexpected(MemError::bad_request(
        "corrects needs a trusted valid_time on the correcting claim (a known start and "
        "valid_time_confidence of at least 0.7)"));
  }
  auto loaded = store.load_subject_line(session, claim.agent_id, claim.fact.subject,
                                        claim.fact.predicate, std::nullopt);
  if (!loaded) return persistence_error(std::move(loaded.error()));
  line = std::move(*loaded);
  return check_cut_targets(
      line, corrects, CutRequester{"corrects", "the correcting claim's", claim.provenance});
}

}  // namespace

// What the ingest's transaction settled: the answer, and for a queued claim
// the oracle has to hear about, the request and the mark that keeps the sweep
// off the claim until its pending row is stored.
struct IngestClaimUseCase::Settled {
  IngestClaimResponse response;
  std::optional<AdjudicationRequest> escalation;
  std::optional<AwaitingOracleMark> awaiting_oracle;
};

IngestClaimUseCase::IngestClaimUseCase(EngineCalibration calibration,
                                       std::shared_ptr<PersistencePort> store,
                                       std::shared_ptr<OraclePort> oracle,
                                       std::shared_ptr<ErasedPendingStore> pending)
    : calibration_(std::move(calibration)),
      store_(std::move(store)),
      oracle_(std::move(oracle)),
      pending_(std::move(pending)) {}

MemResult<IngestClaimResponse> IngestClaimUseCase::execute_with_time(IngestClaimRequest request,
                                                                     Timestamp transaction_time) {
  UnstampedClaim unstamped{
      .agent_id = request.agent_id,
      .fact = Fact{request.subject, request.predicate, request.value},
      .derived_from = request.derived_from,
      .external_anchor = ExternalAnchor{std::nullopt, 0},
      .valid_time = request.valid_time,
      .metadata = std::nullopt,
      .confidence = request.confidence,
      .cardinality = request.cardinality,
      .criticality = request.criticality,
      .provenance = request.provenance,
  };
  auto stamped = stamp(std::move(unstamped), transaction_time);
  if (!stamped) return std::unexpected(std::move(stamped.error()));
  const Claim& claim = *stamped;

  auto settled = in_write_transaction<Settled>(*store_, claim.agent_id, [&](PortTxn& txn) {
    return settle(txn, claim, request.corrects, transaction_time);
  });
  if (!settled) return std::unexpected(std::move(settled.error()));
  // The oracle is asked after the commit, outside any transaction: a
  // transaction never waits on it. A failing oracle or pending insert leaves
  // the queued claim stored; the sweep later reverts it as an orphan.
  if (settled->escalation) {
    if (auto escalated = escalate(std::move(*settled->escalation), settled->response.claim_ref,
                                  transaction_time);
        !escalated) {
      return std::unexpected(std::move(escalated.error()));
    }
  }
  return std::move(settled->response);
}

MemResult<IngestClaimUseCase::Settled> IngestClaimUseCase::settle(
    PortTxn& txn, const Claim& claim, const std::vector<ClaimRef>& corrects,
    Timestamp transaction_time) {
  auto injected = store_->load_injected_claims(txn, claim.agent_id);
  if (!injected) return persistence_error(std::move(injected.error()));
  const AmplificationGuard guard(std::make_shared<const EngineCalibration>(calibration_));
  const FirewallVerdict verdict = guard.check(claim, *injected, 0);
  if (std::holds_alternative<BurstDetected>(verdict)) {
    return Settled{{claim.claim_ref, Disposition::Quarantined, {}}, {}, {}};
  }
  if (const auto* recall = std::get_if<RecallAmplification>(&verdict)) {
    // The re-entry restates an earlier claim: answer with that claim, store nothing.
    return Settled{{recall->source, Disposition::CommittedCheap, {}}, {}, {}};
  }
  if (auto lineage = check_lineage(*store_, txn, claim); !lineage)
    return std::unexpected(std::move(lineage.error()));

  std::vector<Claim> line;
  auto corrected = check_corrects(*store_, txn, calibration_, claim, corrects, line);
  if (!corrected) return std::unexpected(std::move(corrected.error()));

  auto judged =
      judge(*store_, txn, calibration_, claim, oracle_ != nullptr, transaction_time, corrects);
  if (!judged) return std::unexpected(std::move(judged.error()));
  auto claim_ref = append_claim(*store_, txn, claim, judged->decision, transaction_time);
  if (!claim_ref) return persistence_error(std::move(claim_ref.error()));

  const Disposition disposition = judged->decision.disposition;
  // A quarantined or rejected correction corrects nothing.
  if (is_live_disposition(disposition)) {
    const CutOrder order{claim.agent_id, *claim_ref, claim.valid_time.start, claim.valid_time.end,
                         transaction_time};
    if (auto cut = write_cuts(*store_, txn, order, *corrected); !cut)
      return std::unexpected(std::move(cut.error()));
  }
  Settled settled{{*claim_ref, disposition, {}}, {}, {}};
  const bool contested =
      disposition == Disposition::QueuedForAdjudication || disposition == Disposition::Contested;
  if (contested && judged->incumbent) {
    settled.response.contested_with.push_back(judged->incumbent->claim_ref);
  }
  if (disposition == Disposition::QueuedForAdjudication && oracle_ && pending_ &&
      judged->incumbent) {
    settled.escalation = AdjudicationRequest{
        .subject_line = {claim.agent_id, claim.fact.subject, claim.fact.predicate},
        .incumbent = *judged->incumbent,
        .challenger = claim,
        .criticality = claim.criticality,
        .reason = OverturnReason::ExternalContradiction,
    };
    // Marked before the commit makes the claim visible to a sweep.
    settled.awaiting_oracle.emplace(*claim_ref);
  }
  return settled;
}

MemResult<void> IngestClaimUseCase::escalate(AdjudicationRequest adjudication,
                                             const ClaimRef& challenger,
                                             Timestamp transaction_time) {
  const SubjectLineRef line = adjudication.subject_line;
  auto handle = oracle_->request_adjudication(line.agent_id, adjudication);
  if (!handle) return std::unexpected(MemError::oracle_failure(handle.error().display()));
  const PendingAdjudicationRow row{
      .handle_id = oracle_->handle_to_uuid(*handle),
      .agent_id = line.agent_id,
      .subject = line.subject,
      .predicate = line.predicate,
      .challenger_claim_ref = challenger,
      .incumbent_claim_ref = adjudication.incumbent.claim_ref,
      .request_payload = std::move(adjudication),
      .queued_at = transaction_time,
      .expires_at = pending_expiry(calibration_.adjudication_ttl, transaction_time),
      .status = "pending",
  };
  return in_write_transaction<void>(*store_, line.agent_id, [&](PortTxn& txn) -> MemResult<void> {
    if (auto inserted = pending_->insert_pending_erased(txn, row); !inserted)
      return std::unexpected(MemError::pending_store(std::move(inserted.error())));
    return {};
  });
}

}  // namespace vostrel
