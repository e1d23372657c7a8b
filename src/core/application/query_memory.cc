#include "core/application/query_memory.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engine/projection.h"
#include "core/engine/truth_engine.h"

namespace vostrel {
namespace {

// The entries regrouped claim by claim, in the order the claims were loaded,
// each claim's entries in the order they were read.
std::vector<LedgerEntry> entries_by_claim(const std::vector<Claim>& claims,
                                          const std::vector<LedgerEntry>& entries) {
  std::unordered_map<ClaimRef, std::vector<const LedgerEntry*>> per_claim;
  for (const LedgerEntry& e : entries) per_claim[e.claim_ref].push_back(&e);
  std::vector<LedgerEntry> grouped;
  grouped.reserve(entries.size());
  for (const Claim& c : claims) {
    auto it = per_claim.find(c.claim_ref);
    if (it == per_claim.end()) continue;
    for (const LedgerEntry* e : it->second) grouped.push_back(*e);
  }
  return grouped;
}

}  // namespace

QueryMemoryUseCase::QueryMemoryUseCase(EngineCalibration calibration,
                                       std::shared_ptr<PersistencePort> store)
    : calibration_(std::move(calibration)), store_(std::move(store)) {}

MemResult<QueryMemoryResponse> QueryMemoryUseCase::execute_with_time(
    const QueryMemoryRequest& request, Timestamp now) {
  // What the engine knew at `as_of` (or now); currency is still judged at now.
  const Timestamp as_of = request.as_of_tx_time.value_or(now);
  const SubjectLineRef line{request.agent_id, request.subject, request.predicate};

  auto claims = store_->load_subject_line(line.agent_id, line.subject, line.predicate, as_of);
  if (!claims) return std::unexpected(MemError::persistence(std::move(claims.error())));

  std::vector<ClaimRef> refs;
  refs.reserve(claims->size());
  for (const Claim& c : *claims) refs.push_back(c.claim_ref);
  auto entries = store_->load_ledger_for_claims(line.agent_id, refs, as_of);
  if (!entries) return std::unexpected(MemError::persistence(std::move(entries.error())));

  const LatestDispositionMap latest = build_latest_disposition_map(*entries);
  auto folded = fold(*claims, FoldContext{*store_, calibration_}, line, as_of, request.valid_at,
                     latest);
  if (!folded) return std::unexpected(MemError::persistence(std::move(folded.error())));

  bool contested = false;
  for (const ClaimWithStatus& c : folded->current) {
    auto it = latest.find(c.claim.claim_ref);
    if (it != latest.end() && it->second == Disposition::Contested) contested = true;
  }
  return QueryMemoryResponse{
      project(*folded, entries_by_claim(*claims, *entries), now, calibration_, contested)};
}

}  // namespace vostrel
