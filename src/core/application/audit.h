#pragma once

#include <memory>

#include "core/application/dto.h"
#include "core/error.h"
#include "core/ports/persistence.h"

namespace vostrel {

class AuditUseCase {
 public:
  explicit AuditUseCase(std::shared_ptr<PersistencePort> store);
  MemResult<AuditQueryResponse> execute(const AuditQueryRequest& request);
  // The response's entries handed to `visit` as they are read, oldest first
  // (the response lists them newest first), for a request without `newest`.
  // On failure, what was visited is to be thrown away.
  MemResult<void> execute_visiting(const AuditQueryRequest& request, LedgerEntryVisitor& visit);

 private:
  std::shared_ptr<PersistencePort> store_;
};

}  // namespace vostrel
