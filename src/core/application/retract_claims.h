#pragma once

#include <memory>

#include "core/application/dto.h"
#include "core/error.h"
#include "core/ports/persistence.h"

namespace vostrel {

// Says that claims of one line no longer hold over [valid_from, valid_until)
// (from the claim's own start when valid_from is absent, open when
// valid_until is): one cut and one ValidityAsserted entry per claim, in one
// write transaction taken before anything is read, recorded at `now`. An
// empty list writes nothing; a refused request writes nothing.
class RetractClaimsUseCase {
 public:
  explicit RetractClaimsUseCase(std::shared_ptr<PersistencePort> store);

  MemResult<RetractClaimsResponse> execute_with_time(const RetractClaimsRequest& request,
                                                     Timestamp now);

 private:
  std::shared_ptr<PersistencePort> store_;
};

}  // namespace vostrel
