#include "core/application/ingest_claim.h"

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/firewall.h"
#include "core/engine/gate.h"
#include "core/engine/gateway.h"
#include "core/engine/reconciler.h"
#include "core/engine/truth_engine.h"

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

}  // namespace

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

  auto injected = store_->load_injected_claims(request.agent_id);
  if (!injected) return persistence_error(std::move(injected.error()));
  const AmplificationGuard guard(std::make_shared<const EngineCalibration>(calibration_));
  const FirewallVerdict verdict = guard.check(claim, *injected, 0);
  if (std::holds_alternative<BurstDetected>(verdict)) {
    return IngestClaimResponse{claim.claim_ref, Disposition::Quarantined, {}};
  }
  if (const auto* recall = std::get_if<RecallAmplification>(&verdict)) {
    // The re-entry restates an earlier claim: answer with that claim, store nothing.
    return IngestClaimResponse{recall->source, Disposition::CommittedCheap, {}};
  }

  const SubjectLineRef line{request.agent_id, request.subject, request.predicate};
  auto line_claims = store_->load_subject_line(line.agent_id, line.subject, line.predicate,
                                               std::nullopt);
  if (!line_claims) return persistence_error(std::move(line_claims.error()));

  // Latest dispositions come from every entry of this line's claims, however
  // long the agent's history is: a cap on the agent's ledger would hide the
  // decisions about its newest claims.
  std::vector<ClaimRef> refs;
  refs.reserve(line_claims->size());
  for (const Claim& c : *line_claims) refs.push_back(c.claim_ref);
  auto entries = store_->load_ledger_for_claims(line.agent_id, refs, std::nullopt);
  if (!entries) return persistence_error(std::move(entries.error()));
  const LatestDispositionMap latest = build_latest_disposition_map(*entries);

  auto folded = fold(*line_claims, FoldContext{*store_, calibration_}, line, transaction_time,
                     std::nullopt, latest);
  if (!folded) return persistence_error(std::move(folded.error()));
  std::optional<Belief> incumbent;
  if (!folded->current.empty()) incumbent = claim_to_belief(folded->current.front().claim);
  const bool multiple_current = folded->current.size() >= 2;

  const std::vector<ClaimRef> no_superseded;
  const Proposal proposal = reconcile(ReconcilerInput{
      .superseded = no_superseded,
      .incumbent = incumbent,
      .challenger = claim,
      .measured_confidence = request.confidence.value_confidence,
      .threshold = calibration_.valid_time_confidence_threshold,
      .cardinality = request.cardinality,
      .oracle_present = oracle_ != nullptr,
      .multiple_current = multiple_current,
  });
  const GateDecision decision = adjudicate(proposal, calibration_);

  auto txn = store_->begin_atomic(line.agent_id);
  if (!txn) return persistence_error(std::move(txn.error()));
  auto roll_back_with = [&](PortError error) {
    (void)store_->rollback(std::move(*txn));  // the append's error is the one to report
    return persistence_error(std::move(error));
  };
  auto claim_ref = store_->append_claim(**txn, claim);
  if (!claim_ref) return roll_back_with(std::move(claim_ref.error()));
  const LedgerEntry committed{
      .entry_id = Uuid::new_random(),
      .agent_id = line.agent_id,
      .claim_ref = *claim_ref,
      .event_kind = LedgerEventKind::ClaimCommitted,
      .disposition = decision.disposition,
      .rationale = decision.rationale,
      .recorded_at = transaction_time,
  };
  if (auto appended = store_->append_ledger_entry(**txn, committed); !appended) {
    return roll_back_with(std::move(appended.error()));
  }
  for (const ClaimRef& source : claim.derived_from) {
    const ClaimEdge edge{
        .edge_id = Uuid::new_random(),
        .agent_id = line.agent_id,
        .from_claim_id = *claim_ref,
        .to_claim_id = source,
        .edge_kind = EdgeKind::DerivedFrom,
        .created_at = transaction_time,
    };
    if (auto appended = store_->append_claim_edge(**txn, edge); !appended) {
      return roll_back_with(std::move(appended.error()));
    }
  }
  if (auto committed_ok = store_->commit(std::move(*txn)); !committed_ok) {
    return persistence_error(std::move(committed_ok.error()));
  }

  // Escalation runs after the commit: a failing oracle or pending store leaves
  // the queued claim stored, and the sweep later reverts it as an orphan.
  if (decision.disposition == Disposition::QueuedForAdjudication && oracle_ && pending_ &&
      incumbent) {
    AdjudicationRequest adjudication{
        .subject_line = line,
        .incumbent = *incumbent,
        .challenger = claim,
        .criticality = request.criticality,
        .reason = OverturnReason::ExternalContradiction,
    };
    auto handle = oracle_->request_adjudication(line.agent_id, adjudication);
    if (!handle) return std::unexpected(MemError::oracle_failure(handle.error().display()));
    const std::optional<Timestamp> expires_at =
        pending_expiry(calibration_.adjudication_ttl, transaction_time);
    const PendingAdjudicationRow row{
        .handle_id = oracle_->handle_to_uuid(*handle),
        .agent_id = line.agent_id,
        .subject = line.subject,
        .predicate = line.predicate,
        .challenger_claim_ref = *claim_ref,
        .incumbent_claim_ref = incumbent->claim_ref,
        .request_payload = std::move(adjudication),
        .queued_at = transaction_time,
        .expires_at = expires_at,
        .status = "pending",
    };
    if (auto inserted = pending_->insert_pending_erased(row); !inserted) {
      return std::unexpected(MemError::pending_store(std::move(inserted.error())));
    }
  }

  IngestClaimResponse response{*claim_ref, decision.disposition, {}};
  if ((decision.disposition == Disposition::QueuedForAdjudication ||
       decision.disposition == Disposition::Contested) &&
      incumbent) {
    response.contested_with.push_back(incumbent->claim_ref);
  }
  return response;
}

}  // namespace vostrel
