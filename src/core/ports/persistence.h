#pragma once

// The storage port of claims, edges, validity assertions and ledger entries.
//
// Every call runs inside a session: one consistent view of the database.
// A read session (begin_read) is a snapshot of the last committed state; it
// never waits for a write in progress to commit, except in a store that has
// only one connection, where it waits for the open write transaction to end.
// A write transaction (begin_atomic) takes the database's write lock before
// anything is read through it, so what a write reads is what it decides on:
// no other writer, of this engine or of any other on the same database, can
// commit in between. A read operation takes either kind of session (reading
// through a write transaction sees its own appends); appends take a write
// transaction. Several calls run in one session one after the other, so a use
// case that reads all it needs in one session answers from one snapshot.
//
// Ending a session is destroying it: a read session gives its snapshot up, a
// write transaction that was neither committed nor rolled back rolls back. A
// session is used by one thread at a time and must not outlive its store;
// a thread must end its session before it begins another one. Stores are
// shared and callable from any worker thread; sessions of different threads
// run at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/port_error.h"
#include "support/result.h"
#include "support/timestamp.h"
#include "support/uuid.h"
#include "types/claim.h"
#include "types/edge.h"
#include "types/identity.h"
#include "types/ledger.h"
#include "types/valid_time_cut.h"
#include "types/validity.h"

namespace vostrel {

// Takes ledger entries one at a time, in the order a read produces them.
class LedgerEntryVisitor {
 public:
  virtual void visit(LedgerEntry&& entry) = 0;

 protected:
  ~LedgerEntryVisitor() = default;
};

// One consistent view of the database: a read snapshot or a write transaction.
class PortSession {
 public:
  virtual ~PortSession() = default;
};
using SessionPtr = std::unique_ptr<PortSession>;

// A write transaction; carries the agent it was opened for. Discarding one
// that was neither committed nor rolled back rolls it back.
class PortTxn : public PortSession {
 public:
  virtual const AgentId& agent_id() const = 0;
};
using TxnPtr = std::unique_ptr<PortTxn>;

template <class T>
using PortResult = Result<T, PortError>;

// How much one agent has stored: its claims and its ledger entries.
struct AgentSummary {
  AgentId agent_id;
  std::uint64_t claims = 0;
  std::uint64_t entries = 0;

  friend bool operator==(const AgentSummary&, const AgentSummary&) = default;
};

class PersistencePort {
 public:
  virtual ~PersistencePort() = default;

  // A read snapshot. Fails only when the store cannot reach the database.
  virtual PortResult<SessionPtr> begin_read() = 0;
  // The store's one write transaction, with the database's write lock held.
  // Fails when this store's write transaction is already open, and when
  // another writer of the database holds the lock for longer than the store
  // is willing to wait (the SQLite store: its busy timeout).
  virtual PortResult<TxnPtr> begin_atomic(const AgentId& agent) = 0;
  // Makes every append of the transaction durable at once; a failed commit
  // writes nothing.
  virtual PortResult<void> commit(TxnPtr txn) = 0;
  virtual PortResult<void> rollback(TxnPtr txn) = 0;

  // Appends go through the open transaction. A failed append leaves it open;
  // the caller rolls it back.
  virtual PortResult<ClaimRef> append_claim(PortTxn& txn, const Claim& claim) = 0;
  virtual PortResult<void> append_claim_edge(PortTxn& txn, const ClaimEdge& edge) = 0;
  virtual PortResult<void> append_ledger_entry(PortTxn& txn, const LedgerEntry& entry) = 0;
  virtual PortResult<void> append_validity_assertion(PortTxn& txn,
                                                     const ValidityAssertion& assertion) = 0;
  virtual PortResult<void> append_valid_time_cut(PortTxn& txn, const ValidTimeCut& cut) = 0;

  // Every claim of the line, oldest transaction time first; with `as_of`, only
  // those stamped at or before it.
  virtual PortResult<std::vector<Claim>> load_subject_line(PortSession& session,
                                                           const AgentId& agent,
                                                           std::string_view subject,
                                                           std::string_view predicate,
                                                           std::optional<Timestamp> as_of) = 0;

  // Every assertion targeting the claim, oldest first.
  virtual PortResult<std::vector<ValidityAssertion>> load_validity_assertions_for(
      PortSession& session, const AgentId& agent, const ClaimRef& claim) = 0;

  // The assertions of several claims at once: for each claim, in the order
  // given, exactly what load_validity_assertions_for returns for it. The
  // default calls it once per claim; stores may read a whole line in one go.
  virtual PortResult<std::vector<std::vector<ValidityAssertion>>>
  load_validity_assertions_for_claims(PortSession& session, const AgentId& agent,
                                      const std::vector<ClaimRef>& claims);

  // Every cut of valid time made on a claim of the line, whenever recorded,
  // oldest recorded first (earliest written first among equal times). A
  // database that has never held a cut (an older file) gives none.
  virtual PortResult<std::vector<ValidTimeCut>> load_valid_time_cuts(PortSession& session,
                                                                     const AgentId& agent,
                                                                     std::string_view subject,
                                                                     std::string_view predicate) = 0;

  // The agent's entries, oldest first, from `from` (inclusive) when given, at
  // most `limit` of them: the oldest ones.
  virtual PortResult<std::vector<LedgerEntry>> load_ledger(PortSession& session,
                                                           const AgentId& agent,
                                                           std::optional<Timestamp> from,
                                                           std::uint64_t limit) = 0;

  // What load_ledger returns, handed to `visit` entry by entry as the read
  // goes, so that the caller can start on the first entries before the last
  // are read. On failure, the entries already visited are all there is. The
  // default reads them all first; stores may hand each one over as it is read.
  virtual PortResult<void> visit_ledger(PortSession& session, const AgentId& agent,
                                        std::optional<Timestamp> from, std::uint64_t limit,
                                        LedgerEntryVisitor& visit);

  // The entries load_ledger returns without a limit, of `claim` alone when
  // given, in the opposite order (newest first, and so among equal
  // recorded_at the reverse of load_ledger's order), at most `limit` of them:
  // the newest ones. The default reads them all; stores may read only those.
  virtual PortResult<std::vector<LedgerEntry>> load_newest_ledger(
      PortSession& session, const AgentId& agent, std::optional<Timestamp> from,
      const std::optional<ClaimRef>& claim, std::uint64_t limit);

  // Every entry of the agent about any listed claim, recorded at or before
  // `as_of` when given, oldest first. An empty list gives an empty result.
  virtual PortResult<std::vector<LedgerEntry>> load_ledger_for_claims(
      PortSession& session, const AgentId& agent, const std::vector<ClaimRef>& claims,
      std::optional<Timestamp> as_of) = 0;

  // Every edge of the agent starting or ending at the claim, oldest first.
  virtual PortResult<std::vector<ClaimEdge>> load_edges_for(PortSession& session,
                                                            const AgentId& agent,
                                                            const ClaimRef& claim) = 0;

  // Each claim with a ServedAsInjected entry, once, in order of first serving.
  virtual PortResult<std::vector<ClaimRef>> load_injected_claims(PortSession& session,
                                                                 const AgentId& agent) = 0;

  // Of `claims`, those stored as claims of `agent`: each once, in no promised
  // order. An empty list gives an empty result.
  virtual PortResult<std::vector<ClaimRef>> known_claims(PortSession& session,
                                                         const AgentId& agent,
                                                         const std::vector<ClaimRef>& claims) = 0;

  // The (subject, predicate) lines of the agent, of `subject` alone when
  // given, with a ledger entry recorded or a claim stamped after `since` and at
  // or before `until`: each once, in no promised order. Every claim, validity
  // assertion and cut the engine writes comes with a ledger entry at the same
  // instant, so this finds every line the engine touched in the window; a
  // claim written without one is found by its stamp. A store finds them
  // through what was recorded in the window, not by walking the agent's
  // history.
  virtual PortResult<std::vector<std::pair<std::string, std::string>>> lines_recorded_between(
      PortSession& session, const AgentId& agent, Timestamp since, Timestamp until,
      const std::optional<std::string>& subject) = 0;

  // Distinct predicates of the agent's claims on the subject; no order promised.
  virtual PortResult<std::vector<std::string>> list_predicates_for_subject(
      PortSession& session, const AgentId& agent, std::string_view subject,
      std::optional<Timestamp> as_of) = 0;

  // Every agent that has stored claims or ledger entries, with how many of
  // each, ordered by agent identifier in byte order.
  virtual PortResult<std::vector<AgentSummary>> list_agents(PortSession& session) = 0;
};

}  // namespace vostrel
