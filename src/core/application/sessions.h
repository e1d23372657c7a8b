#pragma once

// How the use cases open and close their sessions. A read operation runs all
// its statements in one read session, so it answers from one snapshot. A
// write operation takes the database's write lock first (begin_atomic), then
// reads what it decides on and writes its decision through that one
// transaction, and commits: nothing another writer commits can slip between
// its reads and its writes. A failed or refused write rolls back, so none of
// it remains.

#include <utility>

#include "core/error.h"
#include "core/ports/persistence.h"

namespace vostrel {

// A failed store call of a use case, as the use case reports it.
inline std::unexpected<MemError> persistence_error(PortError error) {
  return std::unexpected(MemError::persistence(std::move(error)));
}

// A read session of `store`; a failure to begin one is a Persistence error.
inline MemResult<SessionPtr> begin_read_session(PersistencePort& store) {
  auto session = store.begin_read();
  if (!session) return persistence_error(std::move(session.error()));
  return std::move(*session);
}

// Runs `work(PortTxn&)` (returning MemResult<T>) in a new write transaction
// of `store` for `agent`: commits when it succeeds and returns its result;
// rolls back when it fails (the rollback's own outcome is dropped: the work's
// error is the one to report) and returns its error. Failures to begin or to
// commit are Persistence errors; a failed commit writes nothing.
template <class T, class Work>
MemResult<T> in_write_transaction(PersistencePort& store, const AgentId& agent, Work&& work) {
  auto txn = store.begin_atomic(agent);
  if (!txn) return persistence_error(std::move(txn.error()));
  MemResult<T> result = std::forward<Work>(work)(**txn);
  if (!result) {
    (void)store.rollback(std::move(*txn));
    return result;
  }
  if (auto committed = store.commit(std::move(*txn)); !committed)
    return persistence_error(std::move(committed.error()));
  return result;
}

}  // namespace vostrel
