/*
 * Runs each engine operation's use case on a worker of the caller's pool while the calling thread
 * waits for its result. Writes go through run_write, which takes the handle's write mutex and then
 * the agent's lock, and marks the worker with this handle's State pointer and the agent. Reads go
 * through run_read, run_line_read or read_pending, which pass on only the caller's existing marks
 * and take no lock. Every shared piece (stores, oracle, locks, vector cache) lives in one const
 * State behind a shared_ptr, so copies of a handle share it. Most operations read their "now" on
 * the calling thread before handing the work over.
 */
#include "core/engine_handle.h"

#include <utility>

#include "core/application/audit.h"
#include "core/application/query_changes.h"
#include "core/application/ingest_claim.h"
#include "core/application/query_history.h"
#include "core/application/query_memory.h"
#include "core/application/query_subject.h"
#include "core/application/recall.h"
#include "core/application/reconcile.h"
#include "core/application/retract_claims.h"
#include "core/application/sessions.h"
#include "core/application/submit_adjudication.h"
#include "core/application/sweep_adjudications.h"
#include "core/concurrency/agent_lock.h"
#include "core/concurrency/blocking_task.h"
#include "core/concurrency/write_marks.h"
#include "support/fair_mutex.h"
#include "support/timestamp.h"

namespace vostrel {

namespace {

// Reads run with whatever marks the calling thread carries, so that a write
// made further down (none today) would still see them.
// The work is passed on as it is (no std::function around it), so that a
// call allocates nothing for the hand-off itself.
template <class T, class Work>
MemResult<T> run_read(ThreadPool& pool, Work&& work) {
  return run_blocking<T>(pool, current_write_marks(), std::forward<Work>(work));
}

// One write: the handle's write mutex, then the agent's lock, the work on a
// worker marked as holding both, then the agent's lock and the write mutex
// released in that order (guards are destroyed in reverse order of
// declaration), whatever the work's outcome.
template <class T, class Work>
MemResult<T> run_write(ThreadPool& pool, FairMutex& write_mutex, AgentWriteLockMap& write_locks,
                       const void* owner, const AgentId& agent, Work&& work) {
  // Every write in this file passes through run_write, so all of them take the write mutex first
  // and the agent's lock second. With one order for everyone, two writes can never each hold one
  // of the locks while waiting for the other.
  FairMutexGuard write_guard(write_mutex);
  // Asking for the lock registers the agent if it is new, so write_lock_status counts it in
  // agents_known from then on.
  AgentWriteGuard agent_guard = write_locks.acquire(agent);
  // The mark pairs this handle's State pointer with the agent and is stacked on the caller's
  // marks. nested_write_refusal on the worker finds it, and so does any read started from there,
  // since run_read passes the marks on.
  return run_blocking<T>(pool, push_write_mark(current_write_marks(), owner, agent),
                         std::forward<Work>(work));
}

// A read use case built on the calibration and the claim store alone, run
// on a worker at the time the call came in.
template <class UseCase, class Request>
auto run_line_read(ThreadPool& pool, const EngineCalibration& calibration,
                   std::shared_ptr<PersistencePort> store, Request request) {
  using Response = typename decltype(std::declval<UseCase&>().execute_with_time(
      request, std::declval<Timestamp>()))::value_type;
  // Read on the calling thread before the task is queued, so a request that waits for a free
  // worker is still answered as of the moment it was made.
  const Timestamp now = Timestamp::now();
  // Response is the T inside the MemResult that execute_with_time returns. For QueryMemoryUseCase
  // that is QueryMemoryResponse, so run_read is asked for exactly the type the use case yields.
  return run_read<Response>(pool, [calibration, store = std::move(store),
                                   request = std::move(request), now]() mutable {
    // A fresh use case is built on the worker for each call. The lambda is mutable so the captured
    // store can be moved into it, and the captured shared_ptr keeps the store alive for the whole
    // task.
    return UseCase(calibration, std::move(store)).execute_with_time(request, now);
  });
}

// A read of the pending store, in a read session of the claim store (the two
// share their database), on a worker: `read(PendingAdjudicationPort&,
// PortSession&)` returns a PortResult<T>, whose failure becomes PendingStore.
template <class T, class Read>
MemResult<T> read_pending(ThreadPool& pool, std::shared_ptr<PersistencePort> store,
                          std::shared_ptr<PendingAdjudicationPort> pending, Read&& read) {
  return run_read<T>(pool, [store = std::move(store), pending = std::move(pending),
                            read = std::forward<Read>(read)]() -> MemResult<T> {
    auto session = begin_read_session(*store);
    // A failure to open the session is passed back as it stands; only the pending store's own
    // failure is wrapped below.
    if (!session) return std::unexpected(std::move(session.error()));
    auto result = read(*pending, **session);
    // Port failures of the pending store become PendingStore, while list_agents wraps the claim
    // store's failures as Persistence.
    if (!result) return std::unexpected(MemError::pending_store(std::move(result.error())));
    return std::move(*result);
  });
}

// A write asked for from inside a write of the same engine (its oracle
// calling back) would wait for locks its own caller holds. Refuse it before
// waiting for anything.
std::optional<MemError> nested_write_refusal(const void* owner) {
  // The owner is the State pointer, which every copy of the handle shares, so a nested call made
  // through a copy is caught too. The error names the agent of the outer write that holds the
  // locks, not the agent of the new request.
  if (auto agent = write_mark_agent(owner)) return MemError::write_lock_held(std::move(*agent));
  return std::nullopt;
}

}  // namespace

EngineHandle EngineHandle::make(std::shared_ptr<PersistencePort> store,
                                std::shared_ptr<OraclePort> oracle,
                                std::shared_ptr<VectorPort> vector,
                                EngineCalibration calibration) {
  // Without a pending store, submit_adjudication answers HandleNotFound,
  // list_pending_adjudications answers an empty list and the sweep answers 0.
  return make_with_pending_store(std::move(store), std::move(oracle), std::move(vector), nullptr,
                                 calibration);
}

EngineHandle EngineHandle::make_with_pending_store(std::shared_ptr<PersistencePort> store,
                                                   std::shared_ptr<OraclePort> oracle,
                                                   std::shared_ptr<VectorPort> vector,
                                                   std::shared_ptr<PendingAdjudicationPort> pending,
                                                   EngineCalibration calibration) {
  // Each call builds a new write mutex and a new agent lock map, so two handles made separately
  // over the same store do not keep each other's writes apart.
  auto state = std::make_shared<State>();
  state->calibration = calibration;
  state->store = std::move(store);
  state->write_locks = std::make_shared<AgentWriteLockMap>();
  state->write_mutex = std::make_shared<FairMutex>();
  state->oracle = std::move(oracle);
  state->vector = std::move(vector);
  state->pending_store = std::move(pending);
  // The vector cache starts empty here and is shared by copies and by handles made with
  // with_recall, since copying State copies the shared_ptr.
  state->vectors = std::make_shared<VectorCache>();
  return EngineHandle(std::move(state));
}

EngineHandle EngineHandle::with_recall(std::shared_ptr<RecallPort> recall) const {
  // Copying State copies its shared_ptrs, so the new handle uses the same locks, stores and vector
  // cache; only recall is replaced.
  auto state = std::make_shared<State>(*state_);
  state->recall = std::move(recall);
  return EngineHandle(std::move(state));
}

MemResult<IngestClaimResponse> EngineHandle::ingest_claim(ThreadPool& pool,
                                                          IngestClaimRequest request) const {
  // Now is read before waiting for the locks, so two ingests may commit in an
  // order different from their transaction times.
  const Timestamp now = Timestamp::now();
  if (auto refusal = nested_write_refusal(state_.get())) return std::unexpected(*refusal);
  const State& s = *state_;
  // The agent is copied out first because the order in which function arguments are evaluated is
  // unspecified. The lambda below moves the request away, and reading request.agent_id in the same
  // call could then see a moved-from value.
  const AgentId agent = request.agent_id;
  return run_write<IngestClaimResponse>(
      pool, *s.write_mutex, *s.write_locks, state_.get(), agent,
      [calibration = s.calibration, store = s.store, oracle = s.oracle, pending = s.pending_store,
       recall = s.recall, request = std::move(request), now]() mutable {
        // Ingest is the only operation here given the oracle, the pending store and the recall
        // port together.
        return IngestClaimUseCase(calibration, std::move(store), std::move(oracle),
                                  std::move(pending), std::move(recall))
            .execute_with_time(std::move(request), now);
      });
}

MemResult<RetractClaimsResponse> EngineHandle::retract_claims(ThreadPool& pool,
                                                              RetractClaimsRequest request) const {
  // As in ingest, the time is taken before the refusal check and before any waiting for locks.
  const Timestamp now = Timestamp::now();
  if (auto refusal = nested_write_refusal(state_.get())) return std::unexpected(*refusal);
  const AgentId agent = request.agent_id;
  return run_write<RetractClaimsResponse>(
      pool, *state_->write_mutex, *state_->write_locks, state_.get(), agent,
      [store = state_->store, request = std::move(request), now]() mutable {
        // Retraction is built on the claim store alone, with no calibration and no oracle.
        return RetractClaimsUseCase(std::move(store)).execute_with_time(request, now);
      });
}

MemResult<QueryMemoryResponse> EngineHandle::query_memory(ThreadPool& pool,
                                                          QueryMemoryRequest request) const {
  return run_line_read<QueryMemoryUseCase>(pool, state_->calibration, state_->store,
                                           std::move(request));
}

MemResult<ExplainMemoryResponse> EngineHandle::explain_memory(ThreadPool& pool,
                                                              ExplainMemoryRequest request) const {
  // run_line_read is not used here because this use case needs the pending store as well as the
  // claim store.
  const Timestamp now = Timestamp::now();
  return run_read<ExplainMemoryResponse>(
      pool, [calibration = state_->calibration, store = state_->store,
             pending = state_->pending_store, request = std::move(request), now]() mutable {
        return ExplainMemoryUseCase(calibration, std::move(store), std::move(pending))
            .execute_with_time(request, now);
      });
}

MemResult<QueryHistoryResponse> EngineHandle::query_history(ThreadPool& pool,
                                                            QueryHistoryRequest request) const {
  return run_line_read<QueryHistoryUseCase>(pool, state_->calibration, state_->store,
                                            std::move(request));
}

MemResult<QuerySubjectResponse> EngineHandle::query_subject(ThreadPool& pool,
                                                            QuerySubjectRequest request) const {
  return run_line_read<QuerySubjectUseCase>(pool, state_->calibration, state_->store,
                                            std::move(request));
}

MemResult<RecallResponse> EngineHandle::recall(ThreadPool& pool, RecallRequest request) const {
  const Timestamp now = Timestamp::now();
  // state_->recall may be null (make never sets it); the null is passed on to the use case as it
  // is.
  return run_read<RecallResponse>(
      pool, [calibration = state_->calibration, store = state_->store, recall = state_->recall,
             vectors = state_->vectors, request = std::move(request), now]() mutable {
        return RecallUseCase(calibration, std::move(store), std::move(recall), std::move(vectors))
            .execute_with_time(request, now);
      });
}

MemResult<AuditQueryResponse> EngineHandle::query_audit(ThreadPool& pool,
                                                        AuditQueryRequest request) const {
  return run_read<AuditQueryResponse>(
      pool, [store = state_->store, request = std::move(request)]() mutable {
        // The audit reads no time at all and calls execute rather than execute_with_time.
        return AuditUseCase(std::move(store)).execute(request);
      });
}

MemResult<void> EngineHandle::query_audit_visiting(ThreadPool& pool, AuditQueryRequest request,
                                                   LedgerEntryVisitor& visit,
                                                   WhileWaiting& meanwhile) const {
  // run_blocking_while lets the waiting thread run `meanwhile` while it waits. `visit` is captured
  // by reference; that stays valid because this call does not return until the task has finished.
  return run_blocking_while<void>(
      pool, current_write_marks(), &meanwhile,
      [store = state_->store, request = std::move(request), &visit]() mutable {
        return AuditUseCase(std::move(store)).execute_visiting(request, visit);
      });
}

MemResult<QueryChangesResponse> EngineHandle::query_changes(ThreadPool& pool,
                                                            QueryChangesRequest request) const {
  return run_line_read<QueryChangesUseCase>(pool, state_->calibration, state_->store,
                                            std::move(request));
}

MemResult<ReconcileResponse> EngineHandle::reconcile(ThreadPool& pool,
                                                     ReconcileRequest request) const {
  if (auto refusal = nested_write_refusal(state_.get())) return std::unexpected(*refusal);
  const State& s = *state_;
  const AgentId agent = request.agent_id;
  // The use case reads the clock itself, under the locks.
  return run_write<ReconcileResponse>(
      pool, *s.write_mutex, *s.write_locks, state_.get(), agent,
      [calibration = s.calibration, store = s.store, oracle = s.oracle,
       request = std::move(request)]() mutable {
        return ReconcileUseCase(calibration, std::move(store), std::move(oracle)).execute(request);
      });
}

MemResult<AdjudicationOutcome> EngineHandle::submit_adjudication(
    ThreadPool& pool, AdjudicationResponse response) const {
  const Timestamp now = Timestamp::now();
  if (auto refusal = nested_write_refusal(state_.get())) return std::unexpected(*refusal);
  const State& s = *state_;
  // A missing pending store is reported as HandleNotFound, the same error as a handle with no row,
  // so callers see a single error for both cases.
  if (!s.pending_store) return std::unexpected(MemError::handle_not_found(response.handle_id));

  // The lookup only finds the agent whose lock the submission needs; it takes
  // no lock, and the use case reads the row again under the lock.
  auto row = read_pending<std::optional<PendingAdjudicationRow>>(
      pool, s.store, s.pending_store,
      [handle = response.handle_id](PendingAdjudicationPort& pending, PortSession& session) {
        return pending.get_pending(session, handle);
      });
  // A failed lookup (session or PendingStore) returns before any lock is taken.
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(MemError::handle_not_found(response.handle_id));
  // The lock to take comes from the stored row's agent, not from anything in the response.
  const AgentId agent = (*row)->agent_id;

  // `now` was read at the top, before both the lookup and the wait for the locks.
  return run_write<AdjudicationOutcome>(
      pool, *s.write_mutex, *s.write_locks, state_.get(), agent,
      [store = s.store, pending = s.pending_store, response = std::move(response),
       now]() mutable {
        return SubmitAdjudicationUseCase(std::move(store), std::move(pending))
            .execute(response, now);
      });
}

MemResult<std::vector<AgentSummary>> EngineHandle::list_agents(ThreadPool& pool) const {
  return run_read<std::vector<AgentSummary>>(
      pool, [store = state_->store]() -> MemResult<std::vector<AgentSummary>> {
        auto session = begin_read_session(*store);
        if (!session) return std::unexpected(std::move(session.error()));
        auto agents = store->list_agents(**session);
        // Failures of the claim store itself are reported as Persistence.
        if (!agents) return std::unexpected(MemError::persistence(std::move(agents.error())));
        return std::move(*agents);
      });
}

MemResult<std::vector<PendingAdjudicationRow>> EngineHandle::list_pending_adjudications(
    ThreadPool& pool, std::optional<AgentId> agent) const {
  // Returns at once without queuing any task on the pool.
  if (!state_->pending_store) return std::vector<PendingAdjudicationRow>{};
  return read_pending<std::vector<PendingAdjudicationRow>>(
      pool, state_->store, state_->pending_store,
      [agent = std::move(agent)](PendingAdjudicationPort& pending, PortSession& session) {
        return pending.list_pending(session, agent);
      });
}

MemResult<std::uint64_t> EngineHandle::sweep_expired_adjudications(ThreadPool& pool) const {
  // One now for the whole sweep.
  const Timestamp now = Timestamp::now();
  if (auto refusal = nested_write_refusal(state_.get())) return std::unexpected(*refusal);
  const State& s = *state_;
  // The nested-write refusal above still applies when there is no pending store; only after it
  // does the sweep return 0.
  if (!s.pending_store) return std::uint64_t{0};

  // The listings take no lock; each item is checked again by the use case in
  // its own write transaction, since it may have changed in between.
  auto expired = read_pending<std::vector<PendingAdjudicationRow>>(
      pool, s.store, s.pending_store, [now](PendingAdjudicationPort& pending, PortSession& session) {
        return pending.list_expired(session, now);
      });
  if (!expired) return std::unexpected(std::move(expired.error()));

  // Counts only the items whose revert reports true; an item the use case finds changed and leaves
  // alone adds nothing.
  std::uint64_t count = 0;
  // Each item in its own write: between two items the locks are released, so
  // other writes may run.
  auto revert_each = [&](const auto& items, auto revert) -> MemResult<void> {
    for (const auto& item : items) {
      auto reverted = run_write<bool>(
          pool, *s.write_mutex, *s.write_locks, state_.get(), item.agent_id,
          [store = s.store, pending = s.pending_store, item, revert, now]() mutable {
            // A new use case is built for each item and called through the member pointer, with
            // the single `now` of the whole sweep.
            return (SweepAdjudicationsUseCase(std::move(store), std::move(pending)).*revert)(item,
                                                                                          now);
          });
      // The first failure ends the sweep. The count of items already reverted is not returned,
      // though their reverts remain.
      if (!reverted) return std::unexpected(std::move(reverted.error()));
      if (*reverted) ++count;
    }
    return {};
  };
  if (auto done = revert_each(*expired, &SweepAdjudicationsUseCase::revert_expired_row); !done)
    return std::unexpected(std::move(done.error()));

  // Orphans are listed only after every expired row has had its own write, so the listing sees the
  // state those reverts left.
  auto orphans = read_pending<std::vector<OrphanedQueuedClaim>>(
      pool, s.store, s.pending_store, [](PendingAdjudicationPort& pending, PortSession& session) {
        return pending.list_queued_orphan_claims(session);
      });
  if (!orphans) return std::unexpected(std::move(orphans.error()));
  if (auto done = revert_each(*orphans, &SweepAdjudicationsUseCase::revert_orphan); !done)
    return std::unexpected(std::move(done.error()));
  // The total over both passes, expired rows first and orphans second.
  return count;
}

EngineHandle::WriteLockStatus EngineHandle::write_lock_status(const AgentId& agent) const {
  WriteLockStatus status;
  // Each value is read on its own with no lock held across them, so the fields of one snapshot may
  // not agree with one another.
  status.write_mutex_locked = state_->write_mutex->is_locked();
  status.write_mutex_waiters = state_->write_mutex->waiter_count();
  // find, unlike acquire, creates no entry; for an agent never seen, agent_locked stays false and
  // agent_waiters stays 0.
  if (auto mutex = state_->write_locks->find(agent)) {
    status.agent_locked = mutex->is_locked();
    status.agent_waiters = mutex->waiter_count();
  }
  status.agents_known = state_->write_locks->size();
  return status;
}

}  // namespace vostrel
