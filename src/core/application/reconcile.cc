#include "core/application/reconcile.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/engine/gate.h"
#include "core/engine/reconciler.h"
#include "core/engine/supersession.h"
#include "core/engine/truth_engine.h"

namespace vostrel {
namespace {

// One current claim's fresh verdict, with the incumbent's edges when the
// verdict will supersede the incumbent.
struct Outcome {
  ClaimRef claim_ref;
  GateDecision decision;
  std::vector<ClaimEdge> incumbent_edges;
};

// What the reading phase learned about one subject line.
struct SubjectLineData {
  std::optional<Belief> incumbent;
  std::vector<Outcome> outcomes;
};

bool supersedes_incumbent(const Outcome& outcome, const std::optional<Belief>& incumbent) {
  return outcome.decision.route == GateRoute::HeavyPath && incumbent &&
         incumbent->claim_ref != outcome.claim_ref;
}

}  // namespace

ReconcileUseCase::ReconcileUseCase(EngineCalibration calibration,
                                   std::shared_ptr<PersistencePort> store,
                                   std::shared_ptr<OraclePort> oracle)
    : calibration_(std::move(calibration)), store_(std::move(store)), oracle_(std::move(oracle)) {}

MemResult<ReconcileResponse> ReconcileUseCase::execute(const ReconcileRequest& request) {
  if (request.subject_lines.empty()) return ReconcileResponse{};
  return execute_at(request, Timestamp::now());
}

MemResult<ReconcileResponse> ReconcileUseCase::execute_at(const ReconcileRequest& request,
                                                          Timestamp now) {
  if (request.subject_lines.empty()) return ReconcileResponse{};
  const AgentId& agent = request.agent_id;
  auto persistence_error = [](PortError error) {
    return std::unexpected(MemError::persistence(std::move(error)));
  };

  // Reading phase: every line is decided before anything is written, so the
  // verdicts of one call never see each other's writes.
  std::vector<SubjectLineData> lines;
  lines.reserve(request.subject_lines.size());
  for (const auto& [subject, predicate] : request.subject_lines) {
    const SubjectLineRef line{agent, subject, predicate};
    auto claims = store_->load_subject_line(agent, subject, predicate, std::nullopt);
    if (!claims) return persistence_error(std::move(claims.error()));

    // Dispositions from every entry of this line's claims, not from a capped
    // read of the agent's whole ledger.
    std::vector<ClaimRef> refs;
    refs.reserve(claims->size());
    for (const Claim& c : *claims) refs.push_back(c.claim_ref);
    auto entries = store_->load_ledger_for_claims(agent, refs, std::nullopt);
    if (!entries) return persistence_error(std::move(entries.error()));

    // Liveness at now, successions resolved at now. An unreadable validity
    // assertion fails the call: judging the claim unbounded could supersede
    // or re-confirm a claim that is already closed.
    auto folded = fold(std::move(*claims), FoldContext{*store_, calibration_}, line, now,
                       std::nullopt, build_latest_disposition_map(*entries));
    if (!folded) return persistence_error(std::move(folded.error()));

    SubjectLineData data;
    const std::vector<ClaimWithStatus>& current = folded->current;
    if (!current.empty()) {
      data.incumbent = claim_to_belief(current.front().claim);
      const std::vector<ClaimRef> no_superseded;
      for (const ClaimWithStatus& c : current) {
        const Proposal proposal = reconcile(ReconcilerInput{
            .superseded = no_superseded,
            .incumbent = data.incumbent,
            .challenger = c.claim,
            .measured_confidence = c.claim.confidence.value_confidence,
            .threshold = calibration_.valid_time_confidence_threshold,
            .cardinality = c.claim.cardinality,
            .oracle_present = oracle_ != nullptr,
            .multiple_current = current.size() >= 2,
        });
        Outcome outcome{c.claim.claim_ref, adjudicate(proposal, calibration_), {}};
        if (supersedes_incumbent(outcome, data.incumbent)) {
          auto edges = store_->load_edges_for(agent, data.incumbent->claim_ref);
          if (!edges) return persistence_error(std::move(edges.error()));
          outcome.incumbent_edges = std::move(*edges);
        }
        data.outcomes.push_back(std::move(outcome));
      }
    }
    lines.push_back(std::move(data));
  }

  // Writing phase: one transaction for the whole call.
  auto txn = store_->begin_atomic(agent);
  if (!txn) return persistence_error(std::move(txn.error()));
  ReconcileResponse response;
  for (const SubjectLineData& data : lines) {
    for (const Outcome& outcome : data.outcomes) {
      const LedgerEntry resolved{
          .entry_id = Uuid::new_random(),
          .agent_id = agent,
          .claim_ref = outcome.claim_ref,
          .event_kind = LedgerEventKind::AdjudicationResolved,
          .disposition = outcome.decision.disposition,
          .rationale = outcome.decision.rationale,
          .recorded_at = now,
      };
      PortResult<void> written = store_->append_ledger_entry(**txn, resolved);
      if (written && supersedes_incumbent(outcome, data.incumbent)) {
        // The incumbent's verdict entry above and its Superseded entry share
        // `now`; the Bound written here at `now` is what closes the incumbent,
        // whichever of the two entries a later reader takes as latest.
        const SupersessionInput input{
            .agent_id = agent,
            .superseded = data.incumbent->claim_ref,
            .overturning = outcome.claim_ref,
            .bound_at = now,
            .recorded_at = now,
        };
        auto flagged = supersession::execute(*store_, **txn, input, outcome.incumbent_edges);
        if (flagged) {
          ++response.oracle_escalations;
        } else {
          written = std::unexpected(std::move(flagged.error()));
        }
      }
      if (!written) {
        (void)store_->rollback(std::move(*txn));  // the write's error is the one to report
        return persistence_error(std::move(written.error()));
      }
      response.outcomes.emplace_back(outcome.claim_ref, outcome.decision.disposition);
    }
  }
  if (auto committed = store_->commit(std::move(*txn)); !committed) {
    return persistence_error(std::move(committed.error()));
  }
  return response;
}

}  // namespace vostrel
