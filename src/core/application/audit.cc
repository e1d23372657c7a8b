/*
 * Runs the audit query in a new read session, either collecting the ledger entries into a response
 * or passing them one by one to a visitor. Session failures pass through unchanged, and failures
 * of the ledger read are wrapped as persistence errors.
 */
#include "core/application/audit.h"

#include <utility>

#include "core/application/sessions.h"
#include "core/engine/audit_ledger.h"

namespace vostrel {

AuditUseCase::AuditUseCase(std::shared_ptr<PersistencePort> store) : store_(std::move(store)) {}

MemResult<AuditQueryResponse> AuditUseCase::execute(const AuditQueryRequest& request) {
  auto session = begin_read_session(*store_);
  if (!session) return std::unexpected(std::move(session.error()));
  auto entries = query_ledger(*store_, **session, request);
  if (!entries) return std::unexpected(MemError::persistence(std::move(entries.error())));
  return AuditQueryResponse{std::move(*entries)};
}

MemResult<void> AuditUseCase::execute_visiting(const AuditQueryRequest& request,
                                               LedgerEntryVisitor& visit) {
  auto session = begin_read_session(*store_);
  if (!session) return std::unexpected(std::move(session.error()));
  // When this fails, the visitor may already have been handed some entries.
  auto visited = visit_ledger_query(*store_, **session, request, visit);
  if (!visited) return std::unexpected(MemError::persistence(std::move(visited.error())));
  return {};
}

}  // namespace vostrel
