/*
 * Ingests one claim. It stamps the claim, then in one write transaction screens it for
 * amplification, checks its sources and correction targets, folds the existing line and judges the
 * claim against it. It then appends the claim, its ledger entry, its edges, an optional embedding
 * and any cuts. The firewall can end the transaction early with a quarantine answer, or with the
 * earlier claim a recall re-entry restates, storing nothing. When the judgment queues the claim
 * for an oracle, the request is sent after the commit, and its pending row is stored in a second
 * write transaction with an expiry derived from the calibrated time to live.
 */
#include "core/application/ingest_claim.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/application/line_reading.h"
#include "core/application/recall/vector_cache.h"
#include "core/application/sessions.h"
#include "core/application/valid_time_cuts.h"
#include "core/concurrency/awaiting_oracle.h"
#include "core/engine/firewall.h"
#include "core/engine/gateway.h"
#include "core/engine/valid_time_helpers.h"

namespace vostrel {
namespace {

// The longest time to live that still converts: the largest signed 64-bit
// count of milliseconds. Anything longer counts as zero.
constexpr std::uint64_t kMaxTtlSeconds = 9'223'372'036'854'775ull;
// The same limit, split into whole seconds plus the remaining 807 ms as nanoseconds. A ttl with
// exactly kMaxTtlSeconds seconds and more nanoseconds than this is also too long.
constexpr std::uint32_t kMaxTtlNanos = 807'000'000u;

// No ttl means no expiry. Otherwise the expiry is queued_at plus the ttl.
std::optional<Timestamp> pending_expiry(const std::optional<Duration>& ttl, Timestamp queued_at) {
  if (!ttl) return std::nullopt;
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  const bool too_long = ttl->seconds > kMaxTtlSeconds ||
                        (ttl->seconds == kMaxTtlSeconds && ttl->nanos > kMaxTtlNanos);
  // A too-long ttl leaves both parts at zero, so the expiry equals queued_at. For example,
  // kMaxTtlSeconds seconds plus 807000001 ns expires the moment it is queued.
  if (!too_long) {
    seconds = static_cast<std::int64_t>(ttl->seconds);
    nanos = ttl->nanos;
  }
  // checked_add reports failure instead of wrapping when the sum leaves the timestamp range.
  auto expiry = queued_at.checked_add(seconds, nanos);
  // Not a MemError: an expiry past the calendar means the calibration itself is
  // broken, and the engine handle reports a worker that throws as a failed task.
  if (!expiry) throw std::runtime_error("`DateTime + TimeDelta` overflowed");
  return expiry;
}

// Moves the request's fields into the claim. The embedding and corrects are not carried, so the
// caller must take them out first. The claim gets an empty external anchor and no metadata.
UnstampedClaim unstamped_claim(IngestClaimRequest request) {
  return UnstampedClaim{
      .agent_id = std::move(request.agent_id),
      .fact = Fact{std::move(request.subject), std::move(request.predicate),
                   std::move(request.value)},
      .derived_from = std::move(request.derived_from),
      .external_anchor = ExternalAnchor{std::nullopt, 0},
      .valid_time = std::move(request.valid_time),
      .metadata = std::nullopt,
      .confidence = request.confidence,
      .cardinality = request.cardinality,
      .criticality = request.criticality,
      .provenance = request.provenance,
  };
}

// The sources of a claim, walked in order; the first offender is refused: a
// source named a second time, else one that is not a claim of the agent.
// Unknown identifiers and other agents' claims read the same, so a refusal
// tells nothing about another agent's data.
MemResult<void> check_lineage(PersistencePort& store, PortSession& session, const Claim& claim) {
  if (claim.derived_from.empty()) return {};
  // The known refs become a set, so the order the store returns them in does not matter.
  auto known = store.known_claims(session, claim.agent_id, claim.derived_from);
  if (!known) return persistence_error(std::move(known.error()));
  const std::unordered_set<ClaimRef> stored(known->begin(), known->end());
  std::unordered_set<ClaimRef> seen;
  for (const ClaimRef& source : claim.derived_from) {
    // For each source the duplicate check runs before the existence check. With [A, B, A] and B
    // unknown, B is reported as unknown, because it is reached before A repeats.
    if (!seen.insert(source).second)
      return std::unexpected(
          MemError::bad_request("derived_from names claim " + source.to_string() + " twice"));
    if (!stored.contains(source))
      return std::unexpected(
          MemError::bad_request("derived_from names an unknown claim " + source.to_string()));
  }
  return {};
}

// The claim, its ClaimCommitted entry and one DerivedFrom edge per source.
MemResult<void> append_claim(PersistencePort& store, PortTxn& txn, const Claim& claim,
                             const GateDecision& decision) {
  // The claim, its entry and its edges all share the claim's transaction time. A read cut at a
  // transaction time, such as the lineage walk's edge filter, therefore sees all of them or none.
  const Timestamp at = claim.transaction_time;
  if (auto appended = store.append_claim(txn, claim); !appended)
    return persistence_error(std::move(appended.error()));
  // The entry records the gate's decision, whose disposition is also the one the ingest answers
  // with.
  const LedgerEntry committed{
      .entry_id = Uuid::new_random(),
      .agent_id = claim.agent_id,
      .claim_ref = claim.claim_ref,
      .event_kind = LedgerEventKind::ClaimCommitted,
      .disposition = decision.disposition,
      .rationale = decision.rationale,
      .recorded_at = at,
  };
  if (auto appended = store.append_ledger_entry(txn, committed); !appended)
    return persistence_error(std::move(appended.error()));
  // Edges run from the new claim to each source, the direction the lineage walk follows.
  for (const ClaimRef& source : claim.derived_from) {
    const ClaimEdge edge{
        .edge_id = Uuid::new_random(),
        .agent_id = claim.agent_id,
        .from_claim_id = claim.claim_ref,
        .to_claim_id = source,
        .edge_kind = EdgeKind::DerivedFrom,
        .created_at = at,
    };
    if (auto appended = store.append_claim_edge(txn, edge); !appended)
      return persistence_error(std::move(appended.error()));
  }
  return {};
}

}  // namespace

// What the ingest's transaction settled: the answer, and for a queued claim
// the oracle has to hear about, the request and the mark that keeps the sweep
// off the claim until its pending row is stored.
struct IngestClaimUseCase::Settled {
  IngestClaimResponse response;
  // Set only for a queued claim, and only when both an oracle port and a pending port exist.
  std::optional<AdjudicationRequest> escalation;
  std::optional<AwaitingOracleMark> awaiting_oracle;
};

IngestClaimUseCase::IngestClaimUseCase(EngineCalibration calibration,
                                       std::shared_ptr<PersistencePort> store,
                                       std::shared_ptr<OraclePort> oracle,
                                       std::shared_ptr<PendingAdjudicationPort> pending,
                                       std::shared_ptr<RecallPort> recall)
    : calibration_(std::move(calibration)),
      store_(std::move(store)),
      oracle_(std::move(oracle)),
      pending_(std::move(pending)),
      recall_(std::move(recall)) {}

MemResult<IngestClaimResponse> IngestClaimUseCase::execute_with_time(IngestClaimRequest request,
                                                                     Timestamp transaction_time) {
  // Kept beside the claim, not in it.
  const std::optional<Embedding> embedding = std::move(request.embedding);
  const std::vector<ClaimRef> corrects = std::move(request.corrects);
  // Stamping can refuse the claim before any transaction opens.
  auto stamped = stamp(unstamped_claim(std::move(request)), transaction_time);
  if (!stamped) return std::unexpected(std::move(stamped.error()));
  const Claim& claim = *stamped;
  // Any error settle returns rolls back everything it appended in this transaction.
  auto settled = in_write_transaction<Settled>(
      *store_, claim.agent_id,
      [&](PortTxn& txn) { return settle(txn, claim, embedding, corrects); });
  if (!settled) return std::unexpected(std::move(settled.error()));
  // The oracle is asked after the commit, outside any transaction: a
  // transaction never waits on it. A failing oracle or pending insert leaves
  // the queued claim stored; the sweep later reverts it as an orphan.
  if (settled->escalation) {
    // If the escalation fails, the ingest returns that error even though the claim is already
    // committed.
    if (auto escalated = escalate(std::move(*settled->escalation), settled->response.claim_ref,
                                  transaction_time);
        !escalated) {
      return std::unexpected(std::move(escalated.error()));
    }
  }
  return std::move(settled->response);
}

MemResult<IngestClaimUseCase::Settled> IngestClaimUseCase::settle(
    PortTxn& txn, const Claim& claim, const std::optional<Embedding>& embedding,
    const std::vector<ClaimRef>& corrects) {
  // An embedding with no recall port is refused before anything is read.
  if (embedding && !recall_)
    return std::unexpected(MemError::bad_request("this engine keeps no embeddings"));
  auto screened = screen(txn, claim);
  if (!screened) return std::unexpected(std::move(screened.error()));
  // A screened answer ends settle, and nothing is appended for it.
  if (*screened) return std::move(**screened);
  if (auto lineage = check_lineage(*store_, txn, claim); !lineage)
    return std::unexpected(std::move(lineage.error()));
  // Owns the loaded line, so the pointers returned by check_corrects stay valid through
  // commit_judged.
  std::vector<Claim> line;
  auto corrected = check_corrects(txn, claim, corrects, line);
  if (!corrected) return std::unexpected(std::move(corrected.error()));
  return commit_judged(txn, claim, embedding, *corrected);
}

MemResult<std::vector<const Claim*>> IngestClaimUseCase::check_corrects(
    PortTxn& txn, const Claim& claim, const std::vector<ClaimRef>& corrects,
    std::vector<Claim>& line) {
  // With no targets, the line is not loaded and the pointer list is empty.
  if (corrects.empty()) return std::vector<const Claim*>{};
  // The window is checked before the load, so an untrusted window is refused without reading the
  // line.
  if (!is_trusted_window(claim.valid_time, calibration_.valid_time_confidence_threshold)) {
    return std::unexpected(MemError::bad_request(
        "corrects needs a trusted valid_time on the correcting claim (a known start and "
        "valid_time_confidence of at least 0.7)"));
  }
  auto loaded = store_->load_subject_line(txn, claim.agent_id, claim.fact.subject,
                                          claim.fact.predicate, std::nullopt);
  if (!loaded) return persistence_error(std::move(loaded.error()));
  line = std::move(*loaded);
  // The targets are checked against the line just loaded into the caller's vector.
  return check_cut_targets(
      line, corrects, CutRequester{"corrects", "the correcting claim's", claim.provenance});
}

MemResult<std::optional<IngestClaimUseCase::Settled>> IngestClaimUseCase::screen(
    PortTxn& txn, const Claim& claim) {
  auto injected = store_->load_injected_claims(txn, claim.agent_id);
  if (!injected) return persistence_error(std::move(injected.error()));
  // A new guard is built over a copy of the calibration on every ingest.
  const AmplificationGuard guard(std::make_shared<const EngineCalibration>(calibration_));
  const FirewallVerdict verdict = guard.check(claim, *injected, 0);
  // A burst answers with the new claim's ref as Quarantined, although the claim is never stored.
  if (std::holds_alternative<BurstDetected>(verdict))
    return Settled{{claim.claim_ref, Disposition::Quarantined, {}}, {}, {}};
  // A recall re-entry restates an earlier claim: answer with that claim, store nothing.
  if (const auto* recall = std::get_if<RecallAmplification>(&verdict))
    return Settled{{recall->source, Disposition::CommittedCheap, {}}, {}, {}};
  // An empty optional means the claim passed the firewall, and settle continues.
  return std::optional<Settled>();
}

MemResult<IngestClaimUseCase::Settled> IngestClaimUseCase::commit_judged(
    PortTxn& txn, const Claim& claim, const std::optional<Embedding>& embedding,
    const std::vector<const Claim*>& corrected) {
  // The fold runs at the claim's own transaction time and leaves out the claims being corrected.
  // The incumbent and the judgment therefore reflect the line as it would stand after the
  // correction.
  LineView view{std::nullopt, claim.transaction_time, std::nullopt};
  for (const Claim* c : corrected) view.without.push_back(c->claim_ref);
  auto line = read_folded_line(*store_, txn, calibration_, claim.subject_line(), view);
  if (!line) return std::unexpected(std::move(line.error()));
  const std::optional<Belief> incumbent = incumbent_of(line->fold);
  const GateDecision decision = judge(line->fold, claim, calibration_, oracle_ != nullptr);
  if (auto appended = append_claim(*store_, txn, claim, decision); !appended)
    return std::unexpected(std::move(appended.error()));
  if (embedding) {
    // A refusal here rolls the whole transaction back, the claim with it.
    auto clash = recall_->append_embedding(txn, claim.claim_ref, embedding->model,
                                           embedding->vector);
    if (!clash) return persistence_error(std::move(clash.error()));
    // A present clash value goes to embedding_length_mismatch together with the vector's length
    // and model name. The resulting error rolls back the claim.
    if (*clash)
      return std::unexpected(
          embedding_length_mismatch(embedding->vector.size(), **clash, embedding->model));
  }

  const Disposition disposition = decision.disposition;
  // A quarantined or rejected correction corrects nothing.
  if (is_live_disposition(disposition)) {
    // The cuts span the correcting claim's own valid window and are stamped with its transaction
    // time.
    const CutOrder order{claim.agent_id, claim.claim_ref, claim.valid_time.start,
                         claim.valid_time.end, claim.transaction_time};
    if (auto cut = write_cuts(*store_, txn, order, corrected); !cut)
      return std::unexpected(std::move(cut.error()));
  }
  Settled settled{{claim.claim_ref, disposition, {}}, {}, {}};
  // Without an incumbent, contested_with stays empty and no escalation is prepared.
  if (!incumbent) return settled;
  // Only Contested and QueuedForAdjudication list the incumbent in contested_with.
  if (disposition == Disposition::QueuedForAdjudication || disposition == Disposition::Contested)
    settled.response.contested_with.push_back(incumbent->claim_ref);
  if (disposition == Disposition::QueuedForAdjudication && oracle_ && pending_) {
    settled.escalation = AdjudicationRequest{
        .subject_line = claim.subject_line(),
        .incumbent = *incumbent,
        .challenger = claim,
        .criticality = claim.criticality,
        .reason = OverturnReason::ExternalContradiction,
    };
    // Marked before the commit makes the claim visible to a sweep.
    settled.awaiting_oracle.emplace(claim.claim_ref);
  }
  return settled;
}

MemResult<void> IngestClaimUseCase::escalate(AdjudicationRequest adjudication,
                                             const ClaimRef& challenger,
                                             Timestamp transaction_time) {
  // Copied first, because the adjudication is moved into the row below.
  const SubjectLineRef line = adjudication.subject_line;
  auto handle = oracle_->request_adjudication(line.agent_id, adjudication);
  // If the oracle refuses, nothing pending is stored, and the error's display text becomes an
  // oracle failure.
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
  // A write transaction separate from the claim's. If the insert fails, the committed claim stays
  // queued with no pending row.
  return in_write_transaction<void>(*store_, line.agent_id, [&](PortTxn& txn) -> MemResult<void> {
    if (auto inserted = pending_->insert_pending(txn, row); !inserted)
      return std::unexpected(MemError::pending_store(std::move(inserted.error())));
    return {};
  });
}

}  // namespace vostrel
