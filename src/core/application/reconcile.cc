#include "core/application/reconcile.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/application/line_reading.h"
#include "core/application/sessions.h"
#include "core/engine/supersession.h"

namespace vostrel {
namespace {

// One current claim's fresh verdict, with the incumbent's edges when the
// verdict will supersede the incumbent.
struct Outcome {
  ClaimRef claim_ref;
  GateDecision decision;
  std::vector<ClaimEdge> incumbent_edges;
};

// What the reading phase decided about one subject line.
struct LineVerdicts {
  std::optional<Belief> incumbent;
  std::vector<Outcome> outcomes;
};

bool supersedes_incumbent(const Outcome& outcome, const std::optional<Belief>& incumbent) {
  return outcome.decision.route == GateRoute::HeavyPath && incumbent &&
         incumbent->claim_ref != outcome.claim_ref;
}

// The verdict entry of one outcome and, when the verdict overturns the
// incumbent, its supersession. True when it superseded.
PortResult<bool> write_outcome(PersistencePort& store, PortTxn& txn, const AgentId& agent,
                               const LineVerdicts& line, const Outcome& outcome,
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
  if (!supersedes_incumbent(outcome, line.incumbent)) return false;
  // The incumbent's verdict entry above and its Superseded entry share `now`;
  // the Bound written here at `now` is what closes the incumbent, whichever
  // of the two entries a later reader takes as latest.
  const SupersessionInput input{
      .agent_id = agent,
      .superseded = line.incumbent->claim_ref,
      .overturning = outcome.claim_ref,
      .bound_at = now,
      .recorded_at = now,
  };
  auto flagged = supersession::execute(store, txn, input, outcome.incumbent_edges);
  if (!flagged) return std::unexpected(std::move(flagged.error()));
  return true;
}

// What the use case decides with, for one call.
struct Judging {
  PersistencePort& store;
  PortTxn& txn;
  const EngineCalibration& calibration;
  bool oracle_present;
};

// The fresh verdict on every current claim of one line at `now`: liveness at
// now, successions resolved at now. An unreadable validity assertion fails
// the call: judging the claim unbounded could supersede or re-confirm a claim
// that is already closed.
MemResult<LineVerdicts> decide_line(const Judging& j, const SubjectLineRef& line, Timestamp now) {
  auto folded = read_folded_line(j.store, j.txn, j.calibration, line,
                                 LineView{std::nullopt, now, std::nullopt});
  if (!folded) return std::unexpected(std::move(folded.error()));
  LineVerdicts verdicts;
  verdicts.incumbent = incumbent_of(folded->fold);
  for (const ClaimWithStatus* c : folded->fold.current()) {
    Outcome outcome{c->claim.claim_ref,
                    judge(folded->fold, c->claim, j.calibration, j.oracle_present), {}};
    if (supersedes_incumbent(outcome, verdicts.incumbent)) {
      auto edges = j.store.load_edges_for(j.txn, line.agent_id, verdicts.incumbent->claim_ref);
      if (!edges) return persistence_error(std::move(edges.error()));
      outcome.incumbent_edges = std::move(*edges);
    }
    verdicts.outcomes.push_back(std::move(outcome));
  }
  return verdicts;
}

MemResult<ReconcileResponse> write_verdicts(const Judging& j, const AgentId& agent,
                                            const std::vector<LineVerdicts>& lines,
                                            Timestamp now) {
  ReconcileResponse response;
  for (const LineVerdicts& line : lines) {
    for (const Outcome& outcome : line.outcomes) {
      auto superseded = write_outcome(j.store, j.txn, agent, line, outcome, now);
      if (!superseded) return persistence_error(std::move(superseded.error()));
      if (*superseded) ++response.oracle_escalations;
      response.outcomes.emplace_back(outcome.claim_ref, outcome.decision.disposition);
    }
  }
  return response;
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
  return in_write_transaction<ReconcileResponse>(
      *store_, request.agent_id, [&](PortTxn& txn) -> MemResult<ReconcileResponse> {
        // The clock is read once the write lock is held, so the call's time
        // is never older than what another writer committed before it.
        const Timestamp now = given_now.value_or(Timestamp::now());
        const Judging judging{*store_, txn, calibration_, oracle_ != nullptr};
        // Every line is decided before anything is written, so the verdicts
        // of one call never see each other's writes.
        std::vector<LineVerdicts> lines;
        lines.reserve(request.subject_lines.size());
        for (const auto& [subject, predicate] : request.subject_lines) {
          auto verdicts =
              decide_line(judging, SubjectLineRef{request.agent_id, subject, predicate}, now);
          if (!verdicts) return std::unexpected(std::move(verdicts.error()));
          lines.push_back(std::move(*verdicts));
        }
        return write_verdicts(judging, request.agent_id, lines, now);
      });
}

}  // namespace vostrel
