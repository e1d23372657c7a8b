#include "core/application/reconcile.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/application/sessions.h"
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

std::unexpected<MemError> persistence_error(PortError error) {
  return std::unexpected(MemError::persistence(std::move(error)));
}

// What the reading phase reads through.
struct Reading {
  PersistencePort& store;
  PortSession& session;
  const EngineCalibration& calibration;
  bool oracle_present;
};

// The fresh verdict on every current claim of one line at `now`.
MemResult<SubjectLineData> read_line(const Reading& r, const SubjectLineRef& line,
                                     Timestamp now) {
  auto claims = r.store.load_subject_line(r.session, line.agent_id, line.subject, line.predicate,
                                          std::nullopt);
  if (!claims) return persistence_error(std::move(claims.error()));

  // Dispositions from every entry of this line's claims, not from a capped
  // read of the agent's whole ledger.
  std::vector<ClaimRef> refs;
  refs.reserve(claims->size());
  for (const Claim& c : *claims) refs.push_back(c.claim_ref);
  auto entries = r.store.load_ledger_for_claims(r.session, line.agent_id, refs, std::nullopt);
  if (!entries) return persistence_error(std::move(entries.error()));

  // Liveness at now, successions resolved at now. An unreadable validity
  // assertion fails the call: judging the claim unbounded could supersede
  // or re-confirm a claim that is already closed.
  auto folded = fold(std::move(*claims), FoldContext{r.store, r.session, r.calibration}, line,
                     now, std::nullopt, build_latest_disposition_map(*entries));
  if (!folded) return persistence_error(std::move(folded.error()));

  SubjectLineData data;
  const std::vector<ClaimWithStatus>& current = folded->current;
  if (current.empty()) return data;
  data.incumbent = claim_to_belief(current.front().claim);
  const std::vector<ClaimRef> no_superseded;
  for (const ClaimWithStatus& c : current) {
    const Proposal proposal = reconcile(ReconcilerInput{
        .superseded = no_superseded,
        .incumbent = data.incumbent,
        .challenger = c.claim,
        .measured_confidence = c.claim.confidence.value_confidence,
        .threshold = r.calibration.valid_time_confidence_threshold,
        .cardinality = c.claim.cardinality,
        .oracle_present = r.oracle_present,
        .multiple_current = current.size() >= 2,
        .incumbent_valid_time = &current.front().effective_valid_time,
    });
    Outcome outcome{c.claim.claim_ref, adjudicate(proposal, r.calibration), {}};
    if (supersedes_incumbent(outcome, data.incumbent)) {
      auto edges = r.store.load_edges_for(r.session, line.agent_id, data.incumbent->claim_ref);
      if (!edges) return persistence_error(std::move(edges.error()));
      outcome.incumbent_edges = std::move(*edges);
    }
    data.outcomes.push_back(std::move(outcome));
  }
  return data;
}

// The verdict entry of one outcome and, when the verdict overturns the
// incumbent, its supersession. True when it superseded.
PortResult<bool> write_outcome(PersistencePort& store, PortTxn& txn, const AgentId& agent,
                               const SubjectLineData& data, const Outcome& outcome,
                               Timestamp now) {
  const LedgerEntry resolved{
      .entry_id = Uuid::new_random(),
      .agent_id = agent,
      .claim_ref = outcome.claim_ref,
      .event_kind = LedgerEventKind::AdjudicationResolved,
      .disposition = outcome.decision.disposition,
      .rationale = outcome.decision.rationale,
      .recorded_at = now,
  };
  if (auto written = store.append_ledger_entry(txn, resolved); !written)
    return std::unexpected(std::move(written.error()));
  if (!supersedes_incumbent(outcome, data.incumbent)) return false;
  // The incumbent's verdict entry above and its Superseded entry share `now`;
  // the Bound written here at `now` is what closes the incumbent, whichever
  // of the two entries a later reader takes as latest.
  const SupersessionInput input{
      .agent_id = agent,
      .superseded = data.incumbent->claim_ref,
      .overturning = outcome.claim_ref,
      .bound_at = now,
      .recorded_at = now,
  };
  auto flagged = supersession::execute(store, txn, input, outcome.incumbent_edges);
  if (!flagged) return std::unexpected(std::move(flagged.error()));
  return true;
}

}  // namespace

ReconcileUseCase::ReconcileUseCase(EngineCalibration calibration,
                                   std::shared_ptr<PersistencePort> store,
                                   std::shared_ptr<OraclePort> oracle)
    : calibration_(std::move(calibration)), store_(std::move(store)), oracle_(std::move(oracle)) {}

MemResult<ReconcileResponse> ReconcileUseCase::execute(const ReconcileRequest& request) {
  if (request.subject_lines.empty()) return ReconcileResponse{};
  return run(request, std::nullopt);
}

MemResult<ReconcileResponse> ReconcileUseCase::execute_at(const ReconcileRequest& request,
                                                          Timestamp now) {
  if (request.subject_lines.empty()) return ReconcileResponse{};
  return run(request, now);
}

MemResult<ReconcileResponse> ReconcileUseCase::run(const ReconcileRequest& request,
                                                   std::optional<Timestamp> given_now) {
  const AgentId& agent = request.agent_id;
  return in_write_transaction<ReconcileResponse>(
      *store_, agent, [&](PortTxn& txn) -> MemResult<ReconcileResponse> {
        // The clock is read once the write lock is held, so the call's time
        // is never older than what another writer committed before it.
        const Timestamp now = given_now.value_or(Timestamp::now());
        // Reading phase: every line is decided before anything is written,
        // so the verdicts of one call never see each other's writes.
        const Reading reading{*store_, txn, calibration_, oracle_ != nullptr};
        std::vector<SubjectLineData> lines;
        lines.reserve(request.subject_lines.size());
        for (const auto& [subject, predicate] : request.subject_lines) {
          auto data = read_line(reading, SubjectLineRef{agent, subject, predicate}, now);
          if (!data) return std::unexpected(std::move(data.error()));
          lines.push_back(std::move(*data));
        }
        // Writing phase, in the same transaction.
        ReconcileResponse response;
        for (const SubjectLineData& data : lines) {
          for (const Outcome& outcome : data.outcomes) {
            auto superseded = write_outcome(*store_, txn, agent, data, outcome, now);
            if (!superseded) return persistence_error(std::move(superseded.error()));
            if (*superseded) ++response.oracle_escalations;
            response.outcomes.emplace_back(outcome.claim_ref, outcome.decision.disposition);
          }
        }
        return response;
      });
}

}  // namespace vostrel
