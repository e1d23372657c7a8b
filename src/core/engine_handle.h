#pragma once

// The facade through which every request reaches the use cases. For each
// operation it decides whether it is a write (write mutex, then the agent's
// lock, released in reverse), where its "now" comes from, and runs the use case
// on a blocking worker of the caller's pool while the calling thread waits.
// Cheap to copy: copies share the stores, the oracle and the locks.
//
// Threads: any number of threads may call any operation on one handle (or its
// copies) at once. Writes of one handle run one at a time; reads take no lock
// of the handle and run in read sessions of the store, which never fail or
// wait because a write is under way (a store with a single connection lets
// them wait for the open write transaction).
// A write called from inside a write of the same handle (an oracle calling
// back into its engine from request_adjudication) is refused with
// WriteLockHeld instead of waiting forever for locks its own caller holds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/application/dto.h"
#include "core/application/explain_memory.h"
#include "core/calibration.h"
#include "core/concurrency/blocking_task.h"
#include "core/error.h"
#include "core/ports/oracle.h"
#include "core/ports/pending_adjudication.h"
#include "core/ports/persistence.h"
#include "core/ports/recall.h"
#include "core/ports/vector.h"
#include "support/thread_pool.h"
#include "types/adjudication.h"

namespace vostrel {

class AgentWriteLockMap;
class FairMutex;
class VectorCache;

class EngineHandle {
 public:
  static EngineHandle make(std::shared_ptr<PersistencePort> store,
                           std::shared_ptr<OraclePort> oracle,  // may be null
                           std::shared_ptr<VectorPort> vector,  // may be null
                           EngineCalibration calibration);
  static EngineHandle make_with_pending_store(std::shared_ptr<PersistencePort> store,
                                              std::shared_ptr<OraclePort> oracle,
                                              std::shared_ptr<VectorPort> vector,
                                              std::shared_ptr<PendingAdjudicationPort> pending,
                                              EngineCalibration calibration);

  // Every operation blocks the calling thread until done; the use case runs on
  // a worker of `pool`. A task that fails fatally (throws) yields
  // BlockingTaskFailed naming its task number; locks are always released.
  MemResult<IngestClaimResponse> ingest_claim(ThreadPool& pool, IngestClaimRequest request) const;
  // A write like ingest_claim: refused with WriteLockHeld from inside a write.
  MemResult<RetractClaimsResponse> retract_claims(ThreadPool& pool,
                                                  RetractClaimsRequest request) const;
  MemResult<QueryMemoryResponse> query_memory(ThreadPool& pool, QueryMemoryRequest request) const;
  MemResult<ExplainMemoryResponse> explain_memory(ThreadPool& pool,
                                                  ExplainMemoryRequest request) const;
  MemResult<QueryHistoryResponse> query_history(ThreadPool& pool,
                                                QueryHistoryRequest request) const;
  MemResult<QuerySubjectResponse> query_subject(ThreadPool& pool,
                                                QuerySubjectRequest request) const;
  // A read. Without a recall port (see with_recall) it is refused as BadRequest.
  MemResult<RecallResponse> recall(ThreadPool& pool, RecallRequest request) const;
  MemResult<AuditQueryResponse> query_audit(ThreadPool& pool, AuditQueryRequest request) const;
  // query_audit for a request without `newest`, its entries handed to `visit`
  // on the worker as they are read, oldest first (the response lists them
  // newest first), while the calling thread polls `meanwhile` as it waits; so
  // a caller can take the first entries over before the last are read. On
  // failure, what was visited is to be thrown away.
  MemResult<void> query_audit_visiting(ThreadPool& pool, AuditQueryRequest request,
                                       LedgerEntryVisitor& visit, WhileWaiting& meanwhile) const;
  MemResult<QueryChangesResponse> query_changes(ThreadPool& pool,
                                                QueryChangesRequest request) const;
  MemResult<ReconcileResponse> reconcile(ThreadPool& pool, ReconcileRequest request) const;
  // Looks the pending row up without locks to learn its agent, then applies the
  // verdict under that agent's lock. No pending store or no row: HandleNotFound.
  MemResult<AdjudicationOutcome> submit_adjudication(ThreadPool& pool,
                                                     AdjudicationResponse response) const;
  // Every agent with its numbers of claims and ledger entries, agents in
  // byte order; a read like the queries.
  MemResult<std::vector<AgentSummary>> list_agents(ThreadPool& pool) const;
  // Empty without a pending store.
  MemResult<std::vector<PendingAdjudicationRow>> list_pending_adjudications(
      ThreadPool& pool, std::optional<AgentId> agent) const;
  // Reverts expired rows, then orphaned queued claims, each under its agent's
  // lock; the first failure ends the sweep (earlier reverts stay committed).
  // 0 without a pending store.
  MemResult<std::uint64_t> sweep_expired_adjudications(ThreadPool& pool) const;

  // A handle like this one (sharing its stores and locks) that also stores
  // embeddings and answers recall through `recall`; for assembly, before
  // the handle is used.
  EngineHandle with_recall(std::shared_ptr<RecallPort> recall) const;

  const EngineCalibration& calibration() const { return state_->calibration; }
  const std::shared_ptr<PersistencePort>& store() const { return state_->store; }
  bool has_pending_store() const { return state_->pending_store != nullptr; }

  // Diagnostics: a snapshot of the write locks as seen for `agent`; may be
  // stale by the time it is read. Never creates an agent entry.
  struct WriteLockStatus {
    bool write_mutex_locked = false;
    std::size_t write_mutex_waiters = 0;
    bool agent_locked = false;
    std::size_t agent_waiters = 0;
    std::size_t agents_known = 0;  // agents that ever asked for their lock
  };
  WriteLockStatus write_lock_status(const AgentId& agent) const;

 private:
  struct State {
    EngineCalibration calibration;
    std::shared_ptr<PersistencePort> store;
    std::shared_ptr<AgentWriteLockMap> write_locks;
    std::shared_ptr<FairMutex> write_mutex;
    std::shared_ptr<OraclePort> oracle;
    std::shared_ptr<VectorPort> vector;
    std::shared_ptr<PendingAdjudicationPort> pending_store;
    std::shared_ptr<RecallPort> recall;  // may be null
    std::shared_ptr<VectorCache> vectors;
  };
  explicit EngineHandle(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  std::shared_ptr<const State> state_;
};

}  // namespace vostrel
