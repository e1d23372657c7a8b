#pragma once

// The claim store: PersistencePort over one SQLite database.
//
// Reads take no store-wide lock: each runs on the connection of the session
// it is given (a read session's reader, or the write transaction's writer),
// so reads of several sessions run in parallel on a database file, and none
// waits for a write in progress (see ConnectionSet for the in-memory case).
// Every error is a PortError wrapping a SqliteStoreError
// (PortError::get<SqliteStoreError>() gives it back). Safe to call from any
// thread; a session given to it must come from this store or from a
// SqlitePendingStore on the same ConnectionSet.

#include <memory>

#include "core/ports/persistence.h"
#include "sqlite/connection.h"
#include "sqlite/connection_set.h"
#include "sqlite/store_error.h"
#include "sqlite/txn.h"

namespace vostrel {

class SqlitePersistenceStore final : public PersistencePort {
 public:
  // Takes an open, migrated connection (Connection::open / open_in_memory).
  explicit SqlitePersistenceStore(Connection connection);

  // The connections, to be shared with a SqlitePendingStore.
  const std::shared_ptr<ConnectionSet>& connections() const { return connections_; }

  // A read session (SqliteReadSession). Fails only when a reader connection
  // cannot be opened.
  PortResult<SessionPtr> begin_read() override;
  // The store's one write transaction ("BEGIN IMMEDIATE" on the write
  // connection); TxnAlreadyOpen while it is open, WriterBusy when another
  // connection keeps the database's write lock for the whole busy timeout.
  // A failed BEGIN leaves the connection outside any transaction.
  PortResult<TxnPtr> begin_atomic(const AgentId& agent) override;
  // COMMIT or ROLLBACK, then the connection goes back to the set, also when
  // they fail (after rolling back what is still active: a failed commit
  // writes nothing). `txn` must come from this store's begin_atomic.
  PortResult<void> commit(TxnPtr txn) override;
  PortResult<void> rollback(TxnPtr txn) override;

  PortResult<ClaimRef> append_claim(PortTxn& txn, const Claim& claim) override;
  PortResult<void> append_claim_edge(PortTxn& txn, const ClaimEdge& edge) override;
  PortResult<void> append_ledger_entry(PortTxn& txn, const LedgerEntry& entry) override;
  PortResult<void> append_validity_assertion(PortTxn& txn,
                                             const ValidityAssertion& assertion) override;
  PortResult<void> append_valid_time_cut(PortTxn& txn, const ValidTimeCut& cut) override;

  PortResult<std::vector<Claim>> load_subject_line(PortSession& session, const AgentId& agent,
                                                   std::string_view subject,
                                                   std::string_view predicate,
                                                   std::optional<Timestamp> as_of) override;
  PortResult<std::vector<ValidityAssertion>> load_validity_assertions_for(
      PortSession& session, const AgentId& agent, const ClaimRef& claim) override;
  // One statement per 900 distinct claims; each claim's list is exactly what
  // load_validity_assertions_for returns for it.
  PortResult<std::vector<std::vector<ValidityAssertion>>> load_validity_assertions_for_claims(
      PortSession& session, const AgentId& agent, const std::vector<ClaimRef>& claims) override;
  PortResult<std::vector<ValidTimeCut>> load_valid_time_cuts(PortSession& session,
                                                             const AgentId& agent,
                                                             std::string_view subject,
                                                             std::string_view predicate) override;
  PortResult<std::vector<LedgerEntry>> load_ledger(PortSession& session, const AgentId& agent,
                                                   std::optional<Timestamp> from,
                                                   std::uint64_t limit) override;
  // Each entry handed over as its row is read.
  PortResult<void> visit_ledger(PortSession& session, const AgentId& agent,
                                std::optional<Timestamp> from, std::uint64_t limit,
                                LedgerEntryVisitor& visit) override;
  // One statement, reading only the entries it returns (and, with a claim,
  // that claim's other entries).
  PortResult<std::vector<LedgerEntry>> load_newest_ledger(PortSession& session,
                                                          const AgentId& agent,
                                                          std::optional<Timestamp> from,
                                                          const std::optional<ClaimRef>& claim,
                                                          std::uint64_t limit) override;
  // One statement per group of at most 900 identifiers, in list order; each
  // group's entries oldest first (latest-written first among equal times),
  // groups one after the other.
  PortResult<std::vector<LedgerEntry>> load_ledger_for_claims(
      PortSession& session, const AgentId& agent, const std::vector<ClaimRef>& claims,
      std::optional<Timestamp> as_of) override;
  PortResult<std::vector<ClaimEdge>> load_edges_for(PortSession& session, const AgentId& agent,
                                                    const ClaimRef& claim) override;
  PortResult<std::vector<ClaimRef>> load_injected_claims(PortSession& session,
                                                         const AgentId& agent) override;
  // One statement per 900 distinct identifiers.
  PortResult<std::vector<ClaimRef>> known_claims(PortSession& session, const AgentId& agent,
                                                 const std::vector<ClaimRef>& claims) override;
  // One statement over the window's ledger entries and claims.
  PortResult<std::vector<std::pair<std::string, std::string>>> lines_recorded_between(
      PortSession& session, const AgentId& agent, Timestamp since, Timestamp until,
      const std::optional<std::string>& subject) override;
  PortResult<std::vector<std::string>> list_predicates_for_subject(
      PortSession& session, const AgentId& agent, std::string_view subject,
      std::optional<Timestamp> as_of) override;
  PortResult<std::vector<AgentSummary>> list_agents(PortSession& session) override;

 private:
  std::shared_ptr<ConnectionSet> connections_;  // fixed at construction
};

}  // namespace vostrel
