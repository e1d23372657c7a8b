#pragma once

// The facade through which every request reaches the use cases. For each
// operation it decides whether it is a write (write mutex, then the agent's
// lock, released in reverse), where its "now" comes from, and runs the use case
// on a blocking worker of the caller's pool while the calling thread waits.
// Cheap to copy: copies share the stores, the oracle and the locks.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/application/dto.h"
#include "core/calibration.h"
#include "core/error.h"
#include "core/ports/erased_pending_store.h"
#include "core/ports/oracle.h"
#include "core/ports/persistence.h"
#include "core/ports/vector.h"
#include "support/thread_pool.h"
#include "types/adjudication.h"

namespace vostrel {

class AgentWriteLockMap;
class FairMutex;

class EngineHandle {
 public:
  static EngineHandle make(std::shared_ptr<PersistencePort> store,
                           std::shared_ptr<OraclePort> oracle,  // may be null
                           std::shared_ptr<VectorPort> vector,  // may be null
                           EngineCalibration calibration);
  static EngineHandle make_with_pending_store(std::shared_ptr<PersistencePort> store,
                                              std::shared_ptr<OraclePort> oracle,
                                              std::shared_ptr<VectorPort> vector,
                                              std::shared_ptr<ErasedPendingStore> pending,
                                              EngineCalibration calibration);

  // Every operation blocks the calling thread until done; the use case runs on
  // a worker of `pool`. A task that fails fatally (throws) yields
  // BlockingTaskFailed naming its task number; locks are always released.
  MemResult<IngestClaimResponse> ingest_claim(ThreadPool& pool, IngestClaimRequest request) const;
  MemResult<QueryMemoryResponse> query_memory(ThreadPool& pool, QueryMemoryRequest request) const;
  MemResult<QueryHistoryResponse> query_history(ThreadPool& pool,
                                                QueryHistoryRequest request) const;
  MemResult<QuerySubjectResponse> query_subject(ThreadPool& pool,
                                                QuerySubjectRequest request) const;
  MemResult<AuditQueryResponse> query_audit(ThreadPool& pool, AuditQueryRequest request) const;
  MemResult<ReconcileResponse> reconcile(ThreadPool& pool, ReconcileRequest request) const;
  MemResult<AdjudicationOutcome> submit_adjudication(ThreadPool& pool,
                                                     AdjudicationResponse response) const;
  MemResult<std::vector<PendingAdjudicationRow>> list_pending_adjudications(
      ThreadPool& pool, std::optional<AgentId> agent) const;
  MemResult<std::uint64_t> sweep_expired_adjudications(ThreadPool& pool) const;

  const EngineCalibration& calibration() const { return state_->calibration; }
  const std::shared_ptr<PersistencePort>& store() const { return state_->store; }
  bool has_pending_store() const { return state_->pending_store != nullptr; }

 private:
  struct State {
    EngineCalibration calibration;
    std::shared_ptr<PersistencePort> store;
    std::shared_ptr<AgentWriteLockMap> write_locks;
    std::shared_ptr<FairMutex> write_mutex;
    std::shared_ptr<OraclePort> oracle;
    std::shared_ptr<VectorPort> vector;
    std::shared_ptr<ErasedPendingStore> pending_store;
  };
  explicit EngineHandle(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  std::shared_ptr<const State> state_;
};

}  // namespace vostrel
