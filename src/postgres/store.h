#pragma once

// The claim store: PersistencePort over a PostgreSQL database.
//
// Reads run on the connection of the session they are given (a read
// session's snapshot, or the write transaction itself), so reads of several
// threads run in parallel on pooled connections and none waits for a write.
// Every error is a PortError wrapping a PgStoreError. Safe to call from any
// thread; a session given to it must come from this store or from a
// PgPendingStore on the same pool.
//
// Adding an operation is one SQL text in queries.h and one row mapper.

#include <memory>

#include "core/ports/persistence.h"
#include "postgres/connection_pool.h"

namespace vostrel {

class PgPersistenceStore final : public PersistencePort {
 public:
  explicit PgPersistenceStore(std::shared_ptr<PgConnectionPool> pool);

  const std::shared_ptr<PgConnectionPool>& pool() const { return pool_; }

  // A read snapshot (PgReadSession). Fails only when no connection can be
  // had.
  PortResult<SessionPtr> begin_read() override;
  // The store's one write transaction, holding the agent's advisory lock;
  // TxnAlreadyOpen while it is open, WriterBusy when another writer of the
  // agent keeps the lock for the whole lock timeout.
  PortResult<TxnPtr> begin_atomic(const AgentId& agent) override;
  // `txn` must come from this store's begin_atomic.
  PortResult<void> commit(TxnPtr txn) override;
  PortResult<void> rollback(TxnPtr txn) override;

  PortResult<ClaimRef> append_claim(PortTxn& txn, const Claim& claim) override;
  PortResult<void> append_claim_edge(PortTxn& txn, const ClaimEdge& edge) override;
  PortResult<void> append_ledger_entry(PortTxn& txn, const LedgerEntry& entry) override;
  PortResult<void> append_validity_assertion(PortTxn& txn,
                                             const ValidityAssertion& assertion) override;
  PortResult<void> append_valid_time_cut(PortTxn& txn, const ValidTimeCut& cut) override;
  PortResult<std::vector<ValidTimeCut>> load_valid_time_cuts(PortSession& session,
                                                             const AgentId& agent,
                                                             std::string_view subject,
                                                             std::string_view predicate) override;

  PortResult<std::vector<Claim>> load_subject_line(PortSession& session, const AgentId& agent,
                                                   std::string_view subject,
                                                   std::string_view predicate,
                                                   std::optional<Timestamp> as_of) override;
  PortResult<std::vector<ValidityAssertion>> load_validity_assertions_for(
      PortSession& session, const AgentId& agent, const ClaimRef& claim) override;
  // One statement per 900 distinct claims.
  PortResult<std::vector<std::vector<ValidityAssertion>>> load_validity_assertions_for_claims(
      PortSession& session, const AgentId& agent, const std::vector<ClaimRef>& claims) override;
  PortResult<std::vector<LedgerEntry>> load_ledger(PortSession& session, const AgentId& agent,
                                                   std::optional<Timestamp> from,
                                                   std::uint64_t limit) override;
  // Each entry handed over as its row is mapped.
  PortResult<void> visit_ledger(PortSession& session, const AgentId& agent,
                                std::optional<Timestamp> from, std::uint64_t limit,
                                LedgerEntryVisitor& visit) override;
  // One statement, in the reverse of load_ledger's order.
  PortResult<std::vector<LedgerEntry>> load_newest_ledger(PortSession& session,
                                                          const AgentId& agent,
                                                          std::optional<Timestamp> from,
                                                          const std::optional<ClaimRef>& claim,
                                                          std::uint64_t limit) override;
  // One statement per group of at most 900 identifiers, in list order, as
  // the SQLite store groups them; each group's entries oldest first
  // (latest-written first among equal times), groups one after the other.
  PortResult<std::vector<LedgerEntry>> load_ledger_for_claims(
      PortSession& session, const AgentId& agent, const std::vector<ClaimRef>& claims,
      std::optional<Timestamp> as_of) override;
  PortResult<std::vector<ClaimEdge>> load_edges_for(PortSession& session, const AgentId& agent,
                                                    const ClaimRef& claim) override;
  PortResult<std::vector<ClaimRef>> load_injected_claims(PortSession& session,
                                                         const AgentId& agent) override;
  PortResult<std::vector<ClaimRef>> known_claims(PortSession& session, const AgentId& agent,
                                                 const std::vector<ClaimRef>& claims) override;
  PortResult<std::vector<std::string>> list_predicates_for_subject(
      PortSession& session, const AgentId& agent, std::string_view subject,
      std::optional<Timestamp> as_of) override;
  PortResult<std::vector<std::pair<std::string, std::string>>> lines_recorded_between(
      PortSession& session, const AgentId& agent, Timestamp since, Timestamp until,
      const std::optional<std::string>& subject) override;
  PortResult<std::vector<AgentSummary>> list_agents(PortSession& session) override;

 private:
  std::shared_ptr<PgConnectionPool> pool_;  // fixed at construction
};

}  // namespace vostrel
