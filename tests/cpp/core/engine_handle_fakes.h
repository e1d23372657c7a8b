/*
 * Writes made through FakeStore go into a per-transaction Txn and reach the shared claim and
 * ledger vectors only at commit. open_ and max_open_ count transactions between begin_atomic and
 * commit or rollback, so tests can see how many writes ran at once. The reads that filter work
 * over the committed vectors by agent and their other keys, ignoring any timestamp argument. Calls
 * routed through enter consult the hook first. FakePendingStore instead takes failure texts
 * through public fields and logs each call's name. Each class takes its own mutex around its
 * shared vectors.
 */
#pragma once

// Test doubles for the engine handle: an in-memory claim store that keeps
// claims and ledger entries (enough for the ingest and sweep paths; sessions
// are tokens, and a read sees what is committed) and a pending store that
// answers from scripted lists. Both can run a hook at the
// start of every call, which may block (to hold a write in place), fail the
// call, or throw (to stand for a fault on the worker).

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ports/pending_adjudication.h"
#include "core/ports/persistence.h"

namespace vostrel::handle_test {

// Returns an error text to fail the call, or nothing to let it proceed.
using CallHook = std::function<std::optional<std::string>(std::string_view op, const AgentId& agent)>;

class FakeStore final : public PersistencePort {
 public:
  // Replaces the hook. Calls already inside enter keep the copy they took.
  void set_hook(CallHook hook) {
    std::lock_guard<std::mutex> lk(mutex_);
    hook_ = std::move(hook);
  }
  void seed_ledger(LedgerEntry entry) {
    std::lock_guard<std::mutex> lk(mutex_);
    ledger_.push_back(std::move(entry));
  }
  std::vector<LedgerEntry> ledger() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return ledger_;
  }
  std::vector<Claim> claims() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return claims_;
  }
  // Counts commits that got past the hook; a commit failed by the hook is not counted.
  int commits() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return commits_;
  }
  // The most transactions that were ever open at the same time.
  int max_open() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return max_open_;
  }

  // Sessions hold no state, so each read sees whatever is committed at the moment of the read. The
  // hook sees an empty agent.
  PortResult<SessionPtr> begin_read() override {
    if (auto failed = enter("begin_read", AgentId())) return std::unexpected(*failed);
    return SessionPtr(std::make_unique<Session>());
  }
  // The hook runs before the count, so a begin that the hook fails opens nothing.
  PortResult<TxnPtr> begin_atomic(const AgentId& agent) override {
    if (auto failed = enter("begin_atomic", agent)) return std::unexpected(*failed);
    std::lock_guard<std::mutex> lk(mutex_);
    max_open_ = std::max(max_open_, ++open_);
    return TxnPtr(std::make_unique<Txn>(agent));
  }
  // Moves the buffered claims and entries into the store in one locked step, so no read sees half
  // a transaction. If the hook fails the call, the buffered writes are dropped together with txn.
  PortResult<void> commit(TxnPtr txn) override {
    auto& t = static_cast<Txn&>(*txn);
    if (auto failed = enter("commit", t.agent)) return std::unexpected(*failed);
    std::lock_guard<std::mutex> lk(mutex_);
    --open_;
    ++commits_;
    claims_.insert(claims_.end(), t.claims.begin(), t.claims.end());
    ledger_.insert(ledger_.end(), t.entries.begin(), t.entries.end());
    return {};
  }
  // No hook here: a rollback always succeeds and discards the buffer.
  PortResult<void> rollback(TxnPtr) override {
    std::lock_guard<std::mutex> lk(mutex_);
    --open_;
    return {};
  }
  // No hook or lock, because the write touches only this transaction's buffer. The returned ref is
  // the claim's own.
  PortResult<ClaimRef> append_claim(PortTxn& txn, const Claim& claim) override {
    static_cast<Txn&>(txn).claims.push_back(claim);
    return claim.claim_ref;
  }
  PortResult<void> append_claim_edge(PortTxn&, const ClaimEdge&) override { return {}; }
  // The hook sees the agent that the transaction was begun for.
  PortResult<void> append_ledger_entry(PortTxn& txn, const LedgerEntry& entry) override {
    if (auto failed = enter("append_ledger_entry", txn.agent_id())) return std::unexpected(*failed);
    static_cast<Txn&>(txn).entries.push_back(entry);
    return {};
  }
  // Validity assertions, cuts and edges are accepted and dropped, and their loads return empty
  // lists.
  PortResult<void> append_validity_assertion(PortTxn&, const ValidityAssertion&) override {
    return {};
  }
  PortResult<void> append_valid_time_cut(PortTxn&, const ValidTimeCut&) override { return {}; }
  PortResult<std::vector<ValidTimeCut>> load_valid_time_cuts(PortSession&, const AgentId&,
                                                             std::string_view,
                                                             std::string_view) override {
    return std::vector<ValidTimeCut>{};
  }
  // Exact match on agent, subject and predicate over the committed claims, in insertion order.
  PortResult<std::vector<Claim>> load_subject_line(PortSession&, const AgentId& agent,
                                                   std::string_view subject,
                                                   std::string_view predicate,
                                                   std::optional<Timestamp>) override {
    if (auto failed = enter("load_subject_line", agent)) return std::unexpected(*failed);
    std::lock_guard<std::mutex> lk(mutex_);
    std::vector<Claim> out;
    for (const Claim& c : claims_) {
      if (c.agent_id == agent && c.fact.subject == subject && c.fact.predicate == predicate) {
        out.push_back(c);
      }
    }
    return out;
  }
  PortResult<std::vector<ValidityAssertion>> load_validity_assertions_for(PortSession&,
                                                                          const AgentId&,
                                                                          const ClaimRef&) override {
    return std::vector<ValidityAssertion>{};
  }
  // Keeps the first `limit` matching entries in insertion order; a limit of 0 yields nothing.
  PortResult<std::vector<LedgerEntry>> load_ledger(PortSession&, const AgentId& agent,
                                                   std::optional<Timestamp>,
                                                   std::uint64_t limit) override {
    if (auto failed = enter("load_ledger", agent)) return std::unexpected(*failed);
    std::lock_guard<std::mutex> lk(mutex_);
    std::vector<LedgerEntry> out;
    for (const LedgerEntry& e : ledger_) {
      if (e.agent_id == agent && out.size() < limit) out.push_back(e);
    }
    return out;
  }
  // Returns entries whose claim ref appears in `claims`. A ref listed twice still yields each
  // entry once.
  PortResult<std::vector<LedgerEntry>> load_ledger_for_claims(
      PortSession&, const AgentId& agent, const std::vector<ClaimRef>& claims,
      std::optional<Timestamp>) override {
    if (auto failed = enter("load_ledger_for_claims", agent)) return std::unexpected(*failed);
    std::lock_guard<std::mutex> lk(mutex_);
    std::vector<LedgerEntry> out;
    for (const LedgerEntry& e : ledger_) {
      if (e.agent_id == agent &&
          std::find(claims.begin(), claims.end(), e.claim_ref) != claims.end()) {
        out.push_back(e);
      }
    }
    return out;
  }
  PortResult<std::vector<ClaimEdge>> load_edges_for(PortSession&, const AgentId&,
                                                    const ClaimRef&) override {
    return std::vector<ClaimEdge>{};
  }
  PortResult<std::vector<ClaimRef>> load_injected_claims(PortSession&,
                                                         const AgentId& agent) override {
    if (auto failed = enter("load_injected_claims", agent)) return std::unexpected(*failed);
    return std::vector<ClaimRef>{};
  }
  // No hook here. A stored ref is reported once per stored copy, in store order rather than in the
  // order of `refs`.
  PortResult<std::vector<ClaimRef>> known_claims(PortSession&, const AgentId& agent,
                                                 const std::vector<ClaimRef>& refs) override {
    std::lock_guard<std::mutex> lk(mutex_);
    std::vector<ClaimRef> out;
    for (const Claim& c : claims_) {
      if (c.agent_id == agent && std::find(refs.begin(), refs.end(), c.claim_ref) != refs.end())
        out.push_back(c.claim_ref);
    }
    return out;
  }
  PortResult<std::vector<std::string>> list_predicates_for_subject(
      PortSession&, const AgentId&, std::string_view, std::optional<Timestamp>) override {
    return std::vector<std::string>{};
  }
  PortResult<std::vector<std::pair<std::string, std::string>>> lines_recorded_between(
      PortSession&, const AgentId&, Timestamp, Timestamp,
      const std::optional<std::string>&) override {
    return std::vector<std::pair<std::string, std::string>>{};
  }
  // One summary per stored claim, with constant counts, so an agent with three claims appears
  // three times. The hook sees an empty agent.
  PortResult<std::vector<AgentSummary>> list_agents(PortSession&) override {
    if (auto failed = enter("list_agents", AgentId())) return std::unexpected(*failed);
    std::lock_guard<std::mutex> lk(mutex_);
    std::vector<AgentSummary> out;
    for (const Claim& c : claims_) out.push_back(AgentSummary{c.agent_id, 1, 0});
    return out;
  }

 private:
  struct Session final : PortSession {};
  // Buffer for one atomic write: the agent it was begun for, plus the claims and entries waiting
  // for commit.
  struct Txn final : PortTxn {
    explicit Txn(AgentId a) : agent(std::move(a)) {}
    const AgentId& agent_id() const override { return agent; }
    AgentId agent;
    std::vector<Claim> claims;
    std::vector<LedgerEntry> entries;
  };

  // Runs the hook outside the store's mutex: it may block or call back in.
  std::optional<PortError> enter(std::string_view op, const AgentId& agent) {
    // The hook is copied under the lock so a concurrent set_hook cannot swap it mid-call. It is
    // then called unlocked, so a blocking hook does not hold up other calls.
    CallHook hook;
    {
      std::lock_guard<std::mutex> lk(mutex_);
      hook = hook_;
    }
    if (!hook) return std::nullopt;
    if (auto text = hook(op, agent)) return PortError(TextError{*text});
    return std::nullopt;
  }

  // Mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  CallHook hook_;
  std::vector<Claim> claims_;
  std::vector<LedgerEntry> ledger_;
  // Transactions begun and not yet committed or rolled back.
  int open_ = 0;
  int max_open_ = 0;
  int commits_ = 0;
};

// Serves pending-adjudication rows from the public vectors. Each port call is logged by name
// before anything else, so calls() also records calls that then fail.
class FakePendingStore final : public PendingAdjudicationPort {
 public:
  std::vector<PendingAdjudicationRow> rows;          // what get/list_pending/list_expired see
  std::vector<OrphanedQueuedClaim> orphans;          // what list_queued_orphan_claims returns
  std::optional<std::string> fail_list_expired;      // error text, when set
  // Error text for list_queued_orphan_claims, when set.
  std::optional<std::string> fail_list_orphans;

  // A copy of the call log, in call order.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return calls_;
  }
  // Adds a row while the store may be in use on other threads.
  void add_row(PendingAdjudicationRow row) {
    std::lock_guard<std::mutex> lk(mutex_);
    rows.push_back(std::move(row));
  }

  PortResult<void> insert_pending(PortTxn&, const PendingAdjudicationRow& row) override {
    log("insert_pending");
    std::lock_guard<std::mutex> lk(mutex_);
    rows.push_back(row);
    return {};
  }
  // Returns the first row with the handle, whatever its status, or empty when none matches.
  PortResult<std::optional<PendingAdjudicationRow>> get_pending(
      PortSession&, const Uuid& handle) override {
    log("get_pending");
    std::lock_guard<std::mutex> lk(mutex_);
    for (const auto& r : rows) {
      if (r.handle_id == handle) return std::optional<PendingAdjudicationRow>(r);
    }
    return std::optional<PendingAdjudicationRow>();
  }
  // Returns only rows with status "pending", filtered by agent when one is given.
  PortResult<std::vector<PendingAdjudicationRow>> list_pending(
      PortSession&, const std::optional<AgentId>& agent) override {
    log("list_pending");
    std::lock_guard<std::mutex> lk(mutex_);
    std::vector<PendingAdjudicationRow> out;
    for (const auto& r : rows) {
      if (r.status == "pending" && (!agent || r.agent_id == *agent)) out.push_back(r);
    }
    return out;
  }
  // Returns every row whatever its status or the instant passed. The failure check comes after the
  // call has been logged.
  PortResult<std::vector<PendingAdjudicationRow>> list_expired(PortSession&,
                                                                      Timestamp) override {
    log("list_expired");
    if (fail_list_expired) return std::unexpected(PortError(TextError{*fail_list_expired}));
    std::lock_guard<std::mutex> lk(mutex_);
    return rows;
  }
  // Only logs; the rows keep their status.
  PortResult<void> mark_resolved(PortTxn&, const Uuid&) override {
    log("mark_resolved");
    return {};
  }
  // The handle goes into the log entry so tests can check which rows were expired.
  PortResult<void> mark_expired(PortTxn&, const Uuid& handle) override {
    log("mark_expired " + handle.to_string());
    return {};
  }
  // Logged as "list_orphans", not under the method's own name.
  PortResult<std::vector<OrphanedQueuedClaim>> list_queued_orphan_claims(
      PortSession&) override {
    log("list_orphans");
    if (fail_list_orphans) return std::unexpected(PortError(TextError{*fail_list_orphans}));
    return orphans;
  }

 private:
  void log(std::string call) {
    std::lock_guard<std::mutex> lk(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace vostrel::handle_test
