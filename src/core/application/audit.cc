#include "core/application/audit.h"

#include <utility>

#include "core/engine/audit_ledger.h"

namespace vostrel {

AuditUseCase::AuditUseCase(std::shared_ptr<PersistencePort> store) : store_(std::move(store)) {}

MemResult<AuditQueryResponse> AuditUseCase::execute(const AuditQueryRequest& request) {
  auto entries = query_ledger(*store_, request);
  if (!entries) return std::unexpected(MemError::persistence(std::move(entries.error())));
  return AuditQueryResponse{std::move(*entries)};
}

MemResult<void> AuditUseCase::execute_visiting(const AuditQueryRequest& request,
                                               LedgerEntryVisitor& visit) {
  auto visited = visit_ledger_query(*store_, request, visit);
  if (!visited) return std::unexpected(MemError::persistence(std::move(visited.error())));
  return {};
}

}  // namespace vostrel
