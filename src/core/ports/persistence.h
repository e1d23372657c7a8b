#pragma once

// The storage port of claims, edges, validity assertions and ledger entries.
// Reads run outside any transaction; writes run inside the one transaction a
// store allows at a time. While it is open every other call on the store
// fails (the SQLite store answers TxnAlreadyOpen). Implementations are shared
// and must be callable from any worker thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/port_error.h"
#include "support/result.h"
#include "support/timestamp.h"
#include "support/uuid.h"
#include "types/claim.h"
#include "types/edge.h"
#include "types/identity.h"
#include "types/ledger.h"
#include "types/validity.h"

namespace vostrel {

// Takes ledger entries one at a time, in the order a read produces them.
class LedgerEntryVisitor {
 public:
  virtual void visit(LedgerEntry&& entry) = 0;

 protected:
  ~LedgerEntryVisitor() = default;
};

// A store's open write transaction; carries the agent it was opened for.
// Discarding one that was neither committed nor rolled back rolls it back.
class PortTxn {
 public:
  virtual ~PortTxn() = default;
  virtual const AgentId& agent_id() const = 0;
};
using TxnPtr = std::unique_ptr<PortTxn>;

template <class T>
using PortResult = Result<T, PortError>;

class PersistencePort {
 public:
  virtual ~PersistencePort() = default;

  virtual PortResult<TxnPtr> begin_atomic(const AgentId& agent) = 0;
  virtual PortResult<void> commit(TxnPtr txn) = 0;
  virtual PortResult<void> rollback(TxnPtr txn) = 0;

  // Appends go through the open transaction. A failed append leaves it open;
  // the caller rolls it back.
  virtual PortResult<ClaimRef> append_claim(PortTxn& txn, const Claim& claim) = 0;
  virtual PortResult<void> append_claim_edge(PortTxn& txn, const ClaimEdge& edge) = 0;
  virtual PortResult<void> append_ledger_entry(PortTxn& txn, const LedgerEntry& entry) = 0;
  virtual PortResult<void> append_validity_assertion(PortTxn& txn,
                                                     const ValidityAssertion& assertion) = 0;

  // Every claim of the line, oldest transaction time first; with `as_of`, only
  // those stamped at or before it.
  virtual PortResult<std::vector<Claim>> load_subject_line(
      const AgentId& agent, std::string_view subject, std::string_view predicate,
      std::optional<Timestamp> as_of) = 0;

  // Every assertion targeting the claim, oldest first.
  virtual PortResult<std::vector<ValidityAssertion>> load_validity_assertions_for(
      const AgentId& agent, const ClaimRef& claim) = 0;

  // The assertions of several claims at once: for each claim, in the order
  // given, exactly what load_validity_assertions_for returns for it. The
  // default calls it once per claim; stores may read a whole line in one go.
  virtual PortResult<std::vector<std::vector<ValidityAssertion>>> load_validity_assertions_for_claims(
      const AgentId& agent, const std::vector<ClaimRef>& claims);

  // The agent's entries, oldest first, from `from` (inclusive) when given, at
  // most `limit` of them: the oldest ones.
  virtual PortResult<std::vector<LedgerEntry>> load_ledger(const AgentId& agent,
                                                           std::optional<Timestamp> from,
                                                           std::uint64_t limit) = 0;

  // What load_ledger returns, handed to `visit` entry by entry as the read
  // goes, so that the caller can start on the first entries before the last
  // are read. On failure, the entries already visited are all there is. The
  // default reads them all first; stores may hand each one over as it is read.
  virtual PortResult<void> visit_ledger(const AgentId& agent, std::optional<Timestamp> from,
                                        std::uint64_t limit, LedgerEntryVisitor& visit);

  // Every entry of the agent about any listed claim, recorded at or before
  // `as_of` when given, oldest first. An empty list gives an empty result.
  virtual PortResult<std::vector<LedgerEntry>> load_ledger_for_claims(
      const AgentId& agent, const std::vector<ClaimRef>& claims,
      std::optional<Timestamp> as_of) = 0;

  // Every edge of the agent starting or ending at the claim, oldest first.
  virtual PortResult<std::vector<ClaimEdge>> load_edges_for(const AgentId& agent,
                                                            const ClaimRef& claim) = 0;

  // Each claim with a ServedAsInjected entry, once, in order of first serving.
  virtual PortResult<std::vector<ClaimRef>> load_injected_claims(const AgentId& agent) = 0;

  // Distinct predicates of the agent's claims on the subject; no order promised.
  virtual PortResult<std::vector<std::string>> list_predicates_for_subject(
      const AgentId& agent, std::string_view subject, std::optional<Timestamp> as_of) = 0;
};

}  // namespace vostrel
