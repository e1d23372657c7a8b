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

 private:
  std::shared_ptr<PersistencePort> store_;
};

}  // namespace vostrel
