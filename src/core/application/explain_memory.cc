/*
 * Explains one line by first running the memory query, then gathering for every claim of the
 * resulting fold its ledger entries, validity assertions, transitive sources and pending
 * adjudications. Everything is cut off at the request's as-of time. All reads, including each
 * claim's lineage walk, go through a single read session. That session is released before the
 * summary text is built from the gathered data.
 */
#include "core/application/explain_memory.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/application/explain_summary.h"
#include "core/application/query_memory.h"
#include "core/application/sessions.h"

namespace vostrel {
namespace {

// The claims `claim` was derived from, transitively, breadth first, each once,
// through the DerivedFrom edges created by `as_of`. A cycle among the stored
// edges ends where it comes back to a claim already reached.
PortResult<std::vector<LineageStep>> lineage_of(PersistencePort& store, PortSession& session,
                                                const AgentId& agent, const ClaimRef& claim,
                                                Timestamp as_of) {
  std::vector<LineageStep> steps;
  // Seeding the set with the start claim means a cycle back to it is never reported as its own
  // source.
  std::unordered_set<ClaimRef> reached{claim};
  // The start claim sits at depth 0 and is never added to steps, so its direct sources get depth
  // 1.
  std::deque<LineageStep> frontier{{claim, 0}};
  while (!frontier.empty()) {
    const LineageStep from = frontier.front();
    frontier.pop_front();
    auto edges = store.load_edges_for(session, agent, from.claim_ref);
    if (!edges) return std::unexpected(std::move(edges.error()));
    for (const ClaimEdge& edge : *edges) {
      // Example: A is derived from B and C, and B is derived from C. A's edges yield B and C at
      // depth 1; B's edge to C is then skipped because C was already reached.
      if (edge.edge_kind != EdgeKind::DerivedFrom || edge.from_claim_id != from.claim_ref ||
          edge.created_at > as_of || !reached.insert(edge.to_claim_id).second)
        continue;
      steps.push_back({edge.to_claim_id, from.depth + 1});
      frontier.push_back(steps.back());
    }
  }
  return steps;
}

}  // namespace

ExplainMemoryUseCase::ExplainMemoryUseCase(EngineCalibration calibration,
                                           std::shared_ptr<PersistencePort> store,
                                           std::shared_ptr<PendingAdjudicationPort> pending)
    : calibration_(std::move(calibration)), store_(std::move(store)), pending_(std::move(pending)) {}

MemResult<ExplainMemoryResponse> ExplainMemoryUseCase::execute_with_time(
    const ExplainMemoryRequest& request, Timestamp now) {
  auto session = begin_read_session(*store_);
  if (!session) return std::unexpected(std::move(session.error()));
  const QueryMemoryRequest query{request.agent_id, request.subject, request.predicate,
                                 request.valid_at, request.as_of_tx_time};
  // The memory query runs in this same session and also returns the folded line, so the standings
  // below come from the fold that produced the belief.
  auto answered = QueryMemoryUseCase(calibration_, store_).execute_folded_in(**session, query, now);
  if (!answered) return std::unexpected(std::move(answered.error()));
  // Every record gathered below is filtered against this instant.
  const Timestamp as_of = request.as_of_tx_time.value_or(now);
  auto claims = explain_claims(**session, request, std::move(answered->line), as_of);
  if (!claims) return std::unexpected(std::move(claims.error()));
  // All reads are done by now; the summary works only on what was gathered.
  session->reset();

  ExplainMemoryResponse response;
  response.belief = std::move(answered->response.belief);
  response.claims = std::move(*claims);
  response.summary = summarize(request.subject, request.predicate, response.belief,
                               response.claims);
  return response;
}

MemResult<std::vector<ExplainedClaim>> ExplainMemoryUseCase::explain_claims(
    PortSession& session, const ExplainMemoryRequest& request, FoldedLine line, Timestamp as_of) {
  std::vector<ClaimRef> refs;
  for (const ClaimWithStatus& c : line.fold.claims) refs.push_back(c.claim.claim_ref);
  std::unordered_map<ClaimRef, std::vector<ValidityAssertion>> assertions_of;
  // An empty fold skips the assertion load entirely.
  if (!refs.empty()) {
    auto assertions = store_->load_validity_assertions_for_claims(session, request.agent_id, refs);
    if (!assertions) return persistence_error(std::move(assertions.error()));
    for (auto& list : *assertions)
      for (ValidityAssertion& a : list)
        if (a.asserted_at <= as_of) assertions_of[a.target_claim_id].push_back(std::move(a));
  }
  std::unordered_map<ClaimRef, std::vector<LedgerEntry>> ledger_of;
  // Entries are moved out of the line and grouped per claim, in the order the line lists them.
  for (LedgerEntry& entry : line.entries) ledger_of[entry.claim_ref].push_back(std::move(entry));
  std::vector<PendingAdjudicationRow> rows;
  // With no pending port, every claim's pending list stays empty.
  if (pending_) {
    auto listed = pending_->list_pending(session, request.agent_id);
    if (!listed) return std::unexpected(MemError::pending_store(std::move(listed.error())));
    rows = std::move(*listed);
  }

  std::vector<ExplainedClaim> explained;
  explained.reserve(line.fold.claims.size());
  for (ClaimWithStatus& folded : line.fold.claims) {
    const ClaimRef ref = folded.claim.claim_ref;
    ExplainedClaim e;
    e.standing = folded.standing;
    e.latest_disposition = folded.latest_disposition;
    e.effective_valid_time = std::move(folded.effective_valid_time);
    e.claim = std::move(folded.claim);
    // operator[] gives an empty list for a claim with no entries or assertions.
    e.ledger = std::move(ledger_of[ref]);
    e.validity_assertions = std::move(assertions_of[ref]);
    // Each claim gets its own lineage walk, with one edge load per claim it reaches.
    auto lineage = lineage_of(*store_, session, request.agent_id, ref, as_of);
    if (!lineage) return persistence_error(std::move(lineage.error()));
    e.lineage = std::move(*lineage);
    // Only rows queued by as_of are kept. A row that names two claims of this line, as challenger
    // and incumbent, is listed under both.
    for (const PendingAdjudicationRow& row : rows)
      if (row.queued_at <= as_of &&
          (row.challenger_claim_ref == ref || row.incumbent_claim_ref == ref))
        e.pending.push_back(row);
    explained.push_back(std::move(e));
  }
  return explained;
}

}  // namespace vostrel
