/*
 * Every method checks the public `schedule` under its own name before touching `inner_`; a marked
 * call returns the injected error, and any other call is forwarded unchanged. Only the edge and
 * ledger-entry appends also copy their argument into a public vector. They do it after the
 * schedule check and before forwarding, so an injected failure leaves no record, while a write the
 * inner store itself refuses is still recorded. Sessions and transactions the inner port creates
 * pass through this wrapper untouched, so they reach that port again in later calls.
 */
#pragma once

// A PersistencePort decorator: forwards every call to another port (normally
// the real SQLite store, so transactions behave as in production) and fails
// the calls its schedule names, without forwarding them. A failed commit drops
// the transaction, which the store then rolls back. Ledger entries and edges
// handed on are kept in call order (also those a rollback later discards), so
// tests can check the order of writes that share one instant, which no read
// promises to return. Both validity-assertion
// reads (one claim, or a whole line) count as "load_validity_assertions_for".

#include <memory>
#include <utility>

#include "core/ports/persistence.h"
#include "fakes/failure_schedule.h"

namespace vostrel::fakes {

class FailingPersistence final : public PersistencePort {
 public:
  // Takes shared ownership, so a test can keep the wrapped store and inspect it directly after the
  // calls made through this wrapper.
  explicit FailingPersistence(std::shared_ptr<PersistencePort> inner) : inner_(std::move(inner)) {}

  // Operation names are the method names, except that the batch assertion read uses the
  // single-claim name (see load_validity_assertions_for_claims).
  FailureSchedule schedule;
  // Grows by one for each ledger append that passes the schedule, in call order. This class never
  // clears it, so it spans every transaction the test runs.
  std::vector<LedgerEntry> appended_entries;
  // Filled the same way as `appended_entries`, one edge per append that passes the schedule, in
  // call order.
  std::vector<ClaimEdge> appended_edges;

  PortResult<SessionPtr> begin_read() override {
    if (auto e = schedule.enter("begin_read")) return std::unexpected(*e);
    return inner_->begin_read();
  }
  PortResult<TxnPtr> begin_atomic(const AgentId& agent) override {
    if (auto e = schedule.enter("begin_atomic")) return std::unexpected(*e);
    return inner_->begin_atomic(agent);
  }
  // On an injected failure `txn` is never moved on, so the transaction is destroyed with this
  // call's by-value argument instead of being committed.
  PortResult<void> commit(TxnPtr txn) override {
    if (auto e = schedule.enter("commit")) return std::unexpected(*e);
    return inner_->commit(std::move(txn));
  }
  // An injected rollback failure likewise destroys the transaction here without handing it to the
  // inner store.
  PortResult<void> rollback(TxnPtr txn) override {
    if (auto e = schedule.enter("rollback")) return std::unexpected(*e);
    return inner_->rollback(std::move(txn));
  }
  PortResult<ClaimRef> append_claim(PortTxn& txn, const Claim& claim) override {
    if (auto e = schedule.enter("append_claim")) return std::unexpected(*e);
    return inner_->append_claim(txn, claim);
  }
  PortResult<void> append_claim_edge(PortTxn& txn, const ClaimEdge& edge) override {
    if (auto e = schedule.enter("append_claim_edge")) return std::unexpected(*e);
    // Pushed before forwarding, so an edge stays in this vector even when the inner append fails
    // or the transaction is later rolled back.
    appended_edges.push_back(edge);
    return inner_->append_claim_edge(txn, edge);
  }
  PortResult<void> append_ledger_entry(PortTxn& txn, const LedgerEntry& entry) override {
    if (auto e = schedule.enter("append_ledger_entry")) return std::unexpected(*e);
    // Same rule as for edges: only a failure injected by the schedule keeps an entry out of
    // `appended_entries`.
    appended_entries.push_back(entry);
    return inner_->append_ledger_entry(txn, entry);
  }
  PortResult<void> append_validity_assertion(PortTxn& txn,
                                             const ValidityAssertion& assertion) override {
    if (auto e = schedule.enter("append_validity_assertion")) return std::unexpected(*e);
    return inner_->append_validity_assertion(txn, assertion);
  }
  PortResult<void> append_valid_time_cut(PortTxn& txn, const ValidTimeCut& cut) override {
    if (auto e = schedule.enter("append_valid_time_cut")) return std::unexpected(*e);
    return inner_->append_valid_time_cut(txn, cut);
  }
  PortResult<std::vector<ValidTimeCut>> load_valid_time_cuts(PortSession& session,
                                                             const AgentId& agent,
                                                             std::string_view subject,
                                                             std::string_view predicate) override {
    if (auto e = schedule.enter("load_valid_time_cuts")) return std::unexpected(*e);
    return inner_->load_valid_time_cuts(session, agent, subject, predicate);
  }
  PortResult<std::vector<Claim>> load_subject_line(PortSession& session, const AgentId& agent,
                                                   std::string_view subject,
                                                   std::string_view predicate,
                                                   std::optional<Timestamp> as_of) override {
    if (auto e = schedule.enter("load_subject_line")) return std::unexpected(*e);
    return inner_->load_subject_line(session, agent, subject, predicate, as_of);
  }
  PortResult<std::vector<ValidityAssertion>> load_validity_assertions_for(
      PortSession& session, const AgentId& agent, const ClaimRef& claim) override {
    if (auto e = schedule.enter("load_validity_assertions_for")) return std::unexpected(*e);
    return inner_->load_validity_assertions_for(session, agent, claim);
  }
  PortResult<std::vector<std::vector<ValidityAssertion>>> load_validity_assertions_for_claims(
      PortSession& session, const AgentId& agent, const std::vector<ClaimRef>& claims) override {
    // Counting under the shared name means the two readers draw on one counter. With
    // `fail_nth("load_validity_assertions_for", 2)`, a single-claim read followed by a batch read
    // fails the batch read, and `count` reports both calls.
    if (auto e = schedule.enter("load_validity_assertions_for")) return std::unexpected(*e);
    return inner_->load_validity_assertions_for_claims(session, agent, claims);
  }
  PortResult<std::vector<LedgerEntry>> load_ledger(PortSession& session, const AgentId& agent,
                                                   std::optional<Timestamp> from,
                                                   std::uint64_t limit) override {
    if (auto e = schedule.enter("load_ledger")) return std::unexpected(*e);
    // `from` and `limit` reach the inner store as given; this wrapper applies no filtering of its
    // own.
    return inner_->load_ledger(session, agent, from, limit);
  }
  PortResult<std::vector<LedgerEntry>> load_ledger_for_claims(
      PortSession& session, const AgentId& agent, const std::vector<ClaimRef>& claims,
      std::optional<Timestamp> as_of) override {
    if (auto e = schedule.enter("load_ledger_for_claims")) return std::unexpected(*e);
    return inner_->load_ledger_for_claims(session, agent, claims, as_of);
  }
  PortResult<std::vector<ClaimEdge>> load_edges_for(PortSession& session, const AgentId& agent,
                                                    const ClaimRef& claim) override {
    if (auto e = schedule.enter("load_edges_for")) return std::unexpected(*e);
    return inner_->load_edges_for(session, agent, claim);
  }
  PortResult<std::vector<ClaimRef>> load_injected_claims(PortSession& session,
                                                         const AgentId& agent) override {
    if (auto e = schedule.enter("load_injected_claims")) return std::unexpected(*e);
    return inner_->load_injected_claims(session, agent);
  }
  PortResult<std::vector<ClaimRef>> known_claims(PortSession& session, const AgentId& agent,
                                                 const std::vector<ClaimRef>& claims) override {
    if (auto e = schedule.enter("known_claims")) return std::unexpected(*e);
    return inner_->known_claims(session, agent, claims);
  }
  PortResult<std::vector<std::pair<std::string, std::string>>> lines_recorded_between(
      PortSession& session, const AgentId& agent, Timestamp since, Timestamp until,
      const std::optional<std::string>& subject) override {
    if (auto e = schedule.enter("lines_recorded_between")) return std::unexpected(*e);
    return inner_->lines_recorded_between(session, agent, since, until, subject);
  }
  PortResult<std::vector<std::string>> list_predicates_for_subject(
      PortSession& session, const AgentId& agent, std::string_view subject,
      std::optional<Timestamp> as_of) override {
    if (auto e = schedule.enter("list_predicates_for_subject")) return std::unexpected(*e);
    return inner_->list_predicates_for_subject(session, agent, subject, as_of);
  }
  PortResult<std::vector<AgentSummary>> list_agents(PortSession& session) override {
    if (auto e = schedule.enter("list_agents")) return std::unexpected(*e);
    return inner_->list_agents(session);
  }

 private:
  std::shared_ptr<PersistencePort> inner_;
};

}  // namespace vostrel::fakes
