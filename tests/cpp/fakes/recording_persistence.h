/*
 * Every operation first runs the private `enter`, which logs the name, bumps that operation's
 * count and fires any target armed by `fail`. Appends then push onto the public vectors. Loads
 * scan those vectors linearly and filter by agent and by the other arguments. Results that are
 * ordered by time use a stable sort, so rows recorded at the same instant keep their vector order.
 * Commit and rollback only log, so anything appended in a rolled-back transaction stays visible to
 * later reads.
 */
#pragma once

// A small in-memory PersistencePort for engine tests. Loads are served from
// the public vectors below (tests fill them directly); appends land in the
// same vectors, so a test sees both what it seeded and what was written.
// Every call is logged by name in `calls`, and any operation can be made to
// fail on its n-th call with a TextError "injected failure: {operation}".
// Sessions are plain tokens: every read sees everything appended so far.
// Not thread-safe; one test drives it at a time.

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ports/persistence.h"

namespace vostrel::fakes {

// Holds no state; reads only need some session object to be passed back to them.
class RecordingSession final : public PortSession {};

// Remembers only the agent given to begin_atomic. The append methods ignore the transaction, so
// each row keeps whatever agent it carries.
class RecordingTxn final : public PortTxn {
 public:
  explicit RecordingTxn(AgentId agent) : agent_(std::move(agent)) {}
  const AgentId& agent_id() const override { return agent_; }

 private:
  AgentId agent_;
};

class RecordingPersistence : public PersistencePort {
 public:
  std::vector<Claim> claims;
  std::vector<ClaimEdge> edges;
  std::vector<LedgerEntry> ledger;
  std::vector<ValidityAssertion> assertions;
  std::vector<ValidTimeCut> cuts;
  // Each operation name in call order, including calls that were made to fail; `count` scans this
  // vector.
  std::vector<std::string> calls;

  // Makes the `nth` call (1-based, counted from now on) of `operation` fail.
  void fail(std::string operation, std::size_t nth = 1) {
    // Arms by absolute count: after two commits, `fail("commit")` targets call 3. Re-arming the
    // same operation replaces the earlier target, so at most one failure is pending per operation.
    failures_[operation] = counts_[operation] + nth;
  }

  // Counts failed calls too, by a linear scan of `calls`; an operation never called gives 0.
  std::size_t count(std::string_view operation) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), operation));
  }

  PortResult<SessionPtr> begin_read() override {
    if (auto e = enter("begin_read")) return std::unexpected(*e);
    return SessionPtr(std::make_unique<RecordingSession>());
  }
  PortResult<TxnPtr> begin_atomic(const AgentId& agent) override {
    if (auto e = enter("begin_atomic")) return std::unexpected(*e);
    return TxnPtr(std::make_unique<RecordingTxn>(agent));
  }
  // Nothing is buffered per transaction, so there is nothing to apply or undo here.
  PortResult<void> commit(TxnPtr) override {
    if (auto e = enter("commit")) return std::unexpected(*e);
    return {};
  }
  PortResult<void> rollback(TxnPtr) override {
    if (auto e = enter("rollback")) return std::unexpected(*e);
    return {};
  }

  // Returns the claim's own `claim_ref`, so a claim appended twice is stored twice rather than
  // rejected.
  PortResult<ClaimRef> append_claim(PortTxn&, const Claim& claim) override {
    if (auto e = enter("append_claim")) return std::unexpected(*e);
    claims.push_back(claim);
    return claim.claim_ref;
  }
  PortResult<void> append_claim_edge(PortTxn&, const ClaimEdge& edge) override {
    if (auto e = enter("append_claim_edge")) return std::unexpected(*e);
    edges.push_back(edge);
    return {};
  }
  PortResult<void> append_ledger_entry(PortTxn&, const LedgerEntry& entry) override {
    if (auto e = enter("append_ledger_entry")) return std::unexpected(*e);
    ledger.push_back(entry);
    return {};
  }
  PortResult<void> append_validity_assertion(PortTxn&, const ValidityAssertion& a) override {
    if (auto e = enter("append_validity_assertion")) return std::unexpected(*e);
    assertions.push_back(a);
    return {};
  }

  PortResult<void> append_valid_time_cut(PortTxn&, const ValidTimeCut& cut) override {
    if (auto e = enter("append_valid_time_cut")) return std::unexpected(*e);
    cuts.push_back(cut);
    return {};
  }

  // In the order appended (or seeded).
  PortResult<std::vector<ValidTimeCut>> load_valid_time_cuts(PortSession&, const AgentId& agent,
                                                             std::string_view subject,
                                                             std::string_view predicate) override {
    if (auto e = enter("load_valid_time_cuts")) return std::unexpected(*e);
    std::vector<ValidTimeCut> out;
    for (const ValidTimeCut& cut : cuts) {
      // A cut belongs to the line only through its target claim. A cut whose target is not in
      // `claims` is never returned, and the agent test below applies to the cut, not to that
      // claim.
      const bool on_line = std::any_of(claims.begin(), claims.end(), [&](const Claim& c) {
        return c.claim_ref == cut.target_claim_id && c.fact.subject == subject &&
               c.fact.predicate == predicate;
      });
      if (cut.agent_id == agent && on_line) out.push_back(cut);
    }
    return out;
  }

  PortResult<std::vector<Claim>> load_subject_line(PortSession&, const AgentId& agent,
                                                   std::string_view subject,
                                                   std::string_view predicate,
                                                   std::optional<Timestamp> as_of) override {
    if (auto e = enter("load_subject_line")) return std::unexpected(*e);
    std::vector<Claim> out;
    for (const Claim& c : claims) {
      // `as_of` is inclusive: a claim with transaction_time equal to it is kept.
      if (c.agent_id == agent && c.fact.subject == subject && c.fact.predicate == predicate &&
          (!as_of || c.transaction_time <= *as_of)) {
        out.push_back(c);
      }
    }
    // Oldest transaction time first; among claims at the same instant, the stable sort keeps the
    // order of `claims`.
    std::stable_sort(out.begin(), out.end(), [](const Claim& a, const Claim& b) {
      return a.transaction_time < b.transaction_time;
    });
    return out;
  }

  PortResult<std::vector<ValidityAssertion>> load_validity_assertions_for(
      PortSession&, const AgentId& agent, const ClaimRef& claim) override {
    if (auto e = enter("load_validity_assertions_for")) return std::unexpected(*e);
    std::vector<ValidityAssertion> out;
    for (const ValidityAssertion& a : assertions) {
      // Unsorted: assertions come back in the order they were appended or seeded.
      if (a.agent_id == agent && a.target_claim_id == claim) out.push_back(a);
    }
    return out;
  }

  // Logged, then served by the port's own default (one read per claim).
  PortResult<std::vector<std::vector<ValidityAssertion>>> load_validity_assertions_for_claims(
      PortSession& session, const AgentId& agent, const std::vector<ClaimRef>& refs) override {
    if (auto e = enter("load_validity_assertions_for_claims")) return std::unexpected(*e);
    return PersistencePort::load_validity_assertions_for_claims(session, agent, refs);
  }

  PortResult<std::vector<LedgerEntry>> load_ledger(PortSession&, const AgentId& agent,
                                                   std::optional<Timestamp> from,
                                                   std::uint64_t limit) override {
    if (auto e = enter("load_ledger")) return std::unexpected(*e);
    std::vector<LedgerEntry> out;
    for (const LedgerEntry& entry : oldest_first(ledger)) {
      // The limit is checked before each entry, so a limit of 0 returns nothing and a limit of 3
      // stops right after the third match, taken oldest first.
      if (out.size() >= limit) break;
      // `from` is inclusive: an entry recorded exactly at `from` is included.
      if (entry.agent_id == agent && (!from || entry.recorded_at >= *from)) out.push_back(entry);
    }
    return out;
  }

  PortResult<std::vector<LedgerEntry>> load_ledger_for_claims(
      PortSession&, const AgentId& agent, const std::vector<ClaimRef>& refs,
      std::optional<Timestamp> as_of) override {
    if (auto e = enter("load_ledger_for_claims")) return std::unexpected(*e);
    std::vector<LedgerEntry> out;
    for (const LedgerEntry& entry : oldest_first(ledger)) {
      // `as_of` is inclusive here too; membership in `refs` is a linear search, and duplicate refs
      // do not duplicate entries.
      if (entry.agent_id == agent && (!as_of || entry.recorded_at <= *as_of) &&
          std::find(refs.begin(), refs.end(), entry.claim_ref) != refs.end()) {
        out.push_back(entry);
      }
    }
    return out;
  }

  PortResult<std::vector<ClaimEdge>> load_edges_for(PortSession&, const AgentId& agent,
                                                    const ClaimRef& claim) override {
    if (auto e = enter("load_edges_for")) return std::unexpected(*e);
    std::vector<ClaimEdge> out;
    for (const ClaimEdge& edge : edges) {
      // Edges in either direction count; a self-edge on `claim` is still returned only once, since
      // each edge is visited once.
      if (edge.agent_id == agent && (edge.from_claim_id == claim || edge.to_claim_id == claim)) {
        out.push_back(edge);
      }
    }
    // Oldest created_at first, with edges created at the same instant left in append order.
    std::stable_sort(out.begin(), out.end(), [](const ClaimEdge& a, const ClaimEdge& b) {
      return a.created_at < b.created_at;
    });
    return out;
  }

  PortResult<std::vector<ClaimRef>> load_injected_claims(PortSession&,
                                                         const AgentId& agent) override {
    if (auto e = enter("load_injected_claims")) return std::unexpected(*e);
    std::vector<ClaimRef> out;
    for (const LedgerEntry& entry : oldest_first(ledger)) {
      // Entries are visited oldest first and each claim is kept at its first appearance. A claim
      // served as injected twice is therefore listed once, at its earliest entry.
      if (entry.agent_id == agent && entry.event_kind == LedgerEventKind::ServedAsInjected &&
          std::find(out.begin(), out.end(), entry.claim_ref) == out.end()) {
        out.push_back(entry.claim_ref);
      }
    }
    return out;
  }

  PortResult<std::vector<ClaimRef>> known_claims(PortSession&, const AgentId& agent,
                                                 const std::vector<ClaimRef>& refs) override {
    if (auto e = enter("known_claims")) return std::unexpected(*e);
    std::vector<ClaimRef> out;
    // Answers in the order of `claims`, not of `refs`. Refs that are unknown or belong to another
    // agent are dropped, and duplicates collapse to one.
    for (const Claim& c : claims) {
      if (c.agent_id == agent && std::find(refs.begin(), refs.end(), c.claim_ref) != refs.end() &&
          std::find(out.begin(), out.end(), c.claim_ref) == out.end()) {
        out.push_back(c.claim_ref);
      }
    }
    return out;
  }

  PortResult<std::vector<std::pair<std::string, std::string>>> lines_recorded_between(
      PortSession&, const AgentId& agent, Timestamp since, Timestamp until,
      const std::optional<std::string>& subject) override {
    if (auto e = enter("lines_recorded_between")) return std::unexpected(*e);
    // The window is open at `since` and closed at `until`: an entry at exactly `since` is outside,
    // and one at exactly `until` is inside.
    const auto in_window = [&](const Timestamp& t) { return since < t && t <= until; };
    std::set<ClaimRef> touched;
    for (const LedgerEntry& entry : ledger)
      if (entry.agent_id == agent && in_window(entry.recorded_at)) touched.insert(entry.claim_ref);
    std::set<std::pair<std::string, std::string>> lines;
    for (const Claim& c : claims) {
      if (c.agent_id != agent || (subject && c.fact.subject != *subject)) continue;
      // A line qualifies if any of its claims was written in the window or has a ledger entry in
      // it. Membership is all that matters, so the ledger is scanned unsorted.
      if (touched.contains(c.claim_ref) || in_window(c.transaction_time))
        lines.emplace(c.fact.subject, c.fact.predicate);
    }
    // The set yields the pairs unique and sorted by subject, then predicate.
    return std::vector<std::pair<std::string, std::string>>(lines.begin(), lines.end());
  }

  PortResult<std::vector<std::string>> list_predicates_for_subject(
      PortSession&, const AgentId& agent, std::string_view subject,
      std::optional<Timestamp> as_of) override {
    if (auto e = enter("list_predicates_for_subject")) return std::unexpected(*e);
    // A set again, so predicates come back unique and in sorted order.
    std::set<std::string> predicates;
    for (const Claim& c : claims) {
      if (c.agent_id == agent && c.fact.subject == subject &&
          (!as_of || c.transaction_time <= *as_of)) {
        predicates.insert(c.fact.predicate);
      }
    }
    return std::vector<std::string>(predicates.begin(), predicates.end());
  }

  PortResult<std::vector<AgentSummary>> list_agents(PortSession&) override {
    if (auto e = enter("list_agents")) return std::unexpected(*e);
    std::map<AgentId, AgentSummary> by_agent;  // std::string orders bytes as unsigned char
    // operator[] value-initializes a new summary, so an agent that has ledger entries but no
    // claims still appears, with a claim count of zero.
    for (const Claim& c : claims) ++by_agent[c.agent_id].claims;
    for (const LedgerEntry& entry : ledger) ++by_agent[entry.agent_id].entries;
    std::vector<AgentSummary> out;
    for (auto& [agent, summary] : by_agent) {
      // The summary's agent_id is filled from the map key, because operator[] left it default.
      summary.agent_id = agent;
      out.push_back(summary);
    }
    return out;
  }

 private:
  // Unlike FailureSchedule, this has no fail-always mode: an armed target fires once and is
  // erased, and later calls succeed.
  std::optional<PortError> enter(const std::string& operation) {
    calls.push_back(operation);
    const std::size_t n = ++counts_[operation];
    auto armed = failures_.find(operation);
    if (armed == failures_.end() || armed->second != n) return std::nullopt;
    failures_.erase(armed);
    return PortError(TextError{"injected failure: " + operation});
  }

  // Takes its argument by value, so the sort works on a copy and `ledger` keeps its append order
  // for the scans that do not sort.
  static std::vector<LedgerEntry> oldest_first(std::vector<LedgerEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const LedgerEntry& a, const LedgerEntry& b) {
      return a.recorded_at < b.recorded_at;
    });
    return entries;
  }

  std::map<std::string, std::size_t> counts_;
  std::map<std::string, std::size_t> failures_;
};

}  // namespace vostrel::fakes
