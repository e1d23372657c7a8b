#pragma once

// The claim store: PersistencePort over one SQLite connection.
//
// Reads lock the slot mutex for the whole statement and fail at once with
// TxnAlreadyOpen while a transaction holds the connection (the engine handle
// serialises writes, not reads, so a query arriving during a write fails
// instead of waiting). Writes go through the open SqliteTxn's connection
// without the mutex. Every error is a PortError wrapping a SqliteStoreError
// (PortError::get<SqliteStoreError>() gives it back). Safe to call from any
// thread.

#include <memory>

#include "core/ports/persistence.h"
#include "sqlite/connection.h"
#include "sqlite/connection_slot.h"
#include "sqlite/store_error.h"
#include "sqlite/txn.h"

namespace vostrel {

class SqlitePersistenceStore final : public PersistencePort {
 public:
  // Takes an open, migrated connection (Connection::open / open_in_memory).
  explicit SqlitePersistenceStore(Connection connection);

  // The slot, to be shared with a SqlitePendingStore over the same connection.
  const SharedConnectionSlot& slot() const { return slot_; }

  // Opens the store's single write transaction ("BEGIN DEFERRED"); fails with
  // TxnAlreadyOpen when one is open. A failed BEGIN leaves the connection in
  // the slot, outside any transaction.
  PortResult<TxnPtr> begin_atomic(const AgentId& agent) override;
  // COMMIT or ROLLBACK, then the connection goes back to the slot, also when
  // they fail (after rolling back what is still active: a failed commit
  // writes nothing). `txn` must come from this store's begin_atomic.
  PortResult<void> commit(TxnPtr txn) override;
  PortResult<void> rollback(TxnPtr txn) override;

  PortResult<ClaimRef> append_claim(PortTxn& txn, const Claim& claim) override;
  PortResult<void> append_claim_edge(PortTxn& txn, const ClaimEdge& edge) override;
  PortResult<void> append_ledger_entry(PortTxn& txn, const LedgerEntry& entry) override;
  PortResult<void> append_validity_assertion(PortTxn& txn,
                                             const ValidityAssertion& assertion) override;

  PortResult<std::vector<Claim>> load_subject_line(const AgentId& agent, std::string_view subject,
                                                   std::string_view predicate,
                                                   std::optional<Timestamp> as_of) override;
  PortResult<std::vector<ValidityAssertion>> load_validity_assertions_for(
      const AgentId& agent, const ClaimRef& claim) override;
  // One statement per 900 distinct claims; each claim's list is exactly what
  // load_validity_assertions_for returns for it.
  PortResult<std::vector<std::vector<ValidityAssertion>>> load_validity_assertions_for_claims(
      const AgentId& agent, const std::vector<ClaimRef>& claims) override;
  PortResult<std::vector<LedgerEntry>> load_ledger(const AgentId& agent,
                                                   std::optional<Timestamp> from,
                                                   std::uint64_t limit) override;
  // The same statement as load_ledger; each entry is visited as its row is read.
  PortResult<void> visit_ledger(const AgentId& agent, std::optional<Timestamp> from,
                                std::uint64_t limit, LedgerEntryVisitor& visit) override;
  // One statement per group of at most 900 identifiers, in list order; each
  // group's entries oldest first (latest-written first among equal times),
  // groups one after the other.
  PortResult<std::vector<LedgerEntry>> load_ledger_for_claims(
      const AgentId& agent, const std::vector<ClaimRef>& claims,
      std::optional<Timestamp> as_of) override;
  PortResult<std::vector<ClaimEdge>> load_edges_for(const AgentId& agent,
                                                    const ClaimRef& claim) override;
  PortResult<std::vector<ClaimRef>> load_injected_claims(const AgentId& agent) override;
  PortResult<std::vector<std::string>> list_predicates_for_subject(
      const AgentId& agent, std::string_view subject, std::optional<Timestamp> as_of) override;

 private:
  SharedConnectionSlot slot_;  // fixed at construction; its contents guarded by slot_->mutex
};

}  // namespace vostrel
