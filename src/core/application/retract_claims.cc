/*
 * Implements retraction: it checks the requested interval, then in one write transaction of the
 * agent loads the subject line, checks the named claims against it and writes one cut per claim.
 * It commits only when every step succeeds.
 */
#include "core/application/retract_claims.h"

#include <utility>

#include "core/application/sessions.h"
#include "core/application/valid_time_cuts.h"

namespace vostrel {

RetractClaimsUseCase::RetractClaimsUseCase(std::shared_ptr<PersistencePort> store)
    : store_(std::move(store)) {}

MemResult<RetractClaimsResponse> RetractClaimsUseCase::execute_with_time(
    const RetractClaimsRequest& request, Timestamp now) {
  // Equal bounds are refused as well, since the half-open interval would be empty; the check
  // applies only when both ends are given.
  if (request.valid_from && request.valid_until && !(*request.valid_from < *request.valid_until))
    return std::unexpected(MemError::bad_request("valid_from must lie before valid_until"));
  // Returns before any transaction is opened, so an empty list never touches the store.
  if (request.claim_refs.empty()) return RetractClaimsResponse{};
  return in_write_transaction<RetractClaimsResponse>(
      *store_, request.agent_id, [&](PortTxn& txn) -> MemResult<RetractClaimsResponse> {
        auto line = store_->load_subject_line(txn, request.agent_id, request.subject,
                                              request.predicate, std::nullopt);
        if (!line) return std::unexpected(MemError::persistence(std::move(line.error())));
        auto targets = check_cut_targets(
            *line, request.claim_refs,
            CutRequester{"claim_refs", "the retraction's", request.provenance});
        if (!targets) return std::unexpected(std::move(targets.error()));
        const CutOrder order{request.agent_id, std::nullopt, request.valid_from,
                             request.valid_until, now};
        if (auto cut = write_cuts(*store_, txn, order, *targets); !cut)
          return std::unexpected(std::move(cut.error()));
        // Echoes the requested refs in request order; check_cut_targets has already refused
        // duplicates.
        return RetractClaimsResponse{request.claim_refs};
      });
}

}  // namespace vostrel
