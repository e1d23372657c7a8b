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

}  // namespace vostrel
