#pragma once

#include <memory>

#include "core/application/dto.h"
#include "core/calibration.h"
#include "core/error.h"
#include "core/ports/persistence.h"

namespace vostrel {

// The lines whose answer changed between two transaction times because
// something was recorded in between. Only the lines with a ledger entry or a
// claim recorded in the window are read, each answered at both times exactly
// as query memory answers it; a line whose answer moves only because time
// passes, with nothing recorded, is no change.
class QueryChangesUseCase {
 public:
  QueryChangesUseCase(EngineCalibration calibration, std::shared_ptr<PersistencePort> store);
  // `now`: the real current time, the default end of the window. A window
  // that starts after it ends is a BadRequest. Every read runs in one read
  // session, so both sides come from one snapshot.
  MemResult<QueryChangesResponse> execute_with_time(const QueryChangesRequest& request,
                                                    Timestamp now);

 private:
  EngineCalibration calibration_;
  std::shared_ptr<PersistencePort> store_;
};

}  // namespace vostrel
