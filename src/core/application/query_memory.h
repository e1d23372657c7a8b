#pragma once

#include <memory>

#include "core/application/dto.h"
#include "core/application/line_reading.h"
#include "core/calibration.h"
#include "core/error.h"
#include "core/ports/persistence.h"

namespace vostrel {

class QueryMemoryUseCase {
 public:
  QueryMemoryUseCase(EngineCalibration calibration, std::shared_ptr<PersistencePort> store);
  // `now`: the real current time (also when the query is as of an earlier
  // time). Every read runs in one read session of its own.
  MemResult<QueryMemoryResponse> execute_with_time(const QueryMemoryRequest& request,
                                                   Timestamp now);
  // The same, reading in the caller's `session` (which stays open).
  MemResult<QueryMemoryResponse> execute_in(PortSession& session,
                                            const QueryMemoryRequest& request, Timestamp now);

  // The answer of execute_in with the folded line it was projected from.
  struct Folded {
    QueryMemoryResponse response;
    FoldedLine line;
  };
  MemResult<Folded> execute_folded_in(PortSession& session, const QueryMemoryRequest& request,
                                      Timestamp now);

 private:
  MemResult<FoldedLine> read(PortSession& session, const QueryMemoryRequest& request,
                             Timestamp now);
  QueryMemoryResponse answer(const FoldedLine& line, Timestamp now) const;

  EngineCalibration calibration_;
  std::shared_ptr<PersistencePort> store_;
};

}  // namespace vostrel
