// Every read answers in the order the SQLite store gives, ties included: the
// same rows written through both stores come back in the same order. The
// SQLite orders themselves (which the PostgreSQL statements name explicitly)
// are pinned too, so a change of SQLite's plans shows up here.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pg_fixtures.h"
#include "sqlite/connection.h"
#include "sqlite/pending_store.h"
#include "sqlite/store.h"
#include "../sqlite/sqlite_fixtures.h"

namespace vostrel {
namespace {

using namespace pg_testing;
using sqlite_testing::at;
using sqlite_testing::make_assertion;
using sqlite_testing::make_claim;
using sqlite_testing::make_edge;
using sqlite_testing::make_entry;
using Ids = std::vector<std::string>;

// Pairs a persistence store with a pending store on the same backend, so `run` can write both
// kinds of row in one transaction.
struct Stores {
  std::shared_ptr<PersistencePort> store;
  std::shared_ptr<PendingAdjudicationPort> pending;
};

// Throws the error's display text instead of asserting, so a failed call stops the test from
// inside `run` and its lambdas, which return values. For void results it only checks.
template <class T>
T ok(PortResult<T> result) {
  if (!result) throw std::runtime_error(result.error().display());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs `fn` inside one atomic transaction for `agent`, then commits it. If `fn` throws, the
// transaction is dropped uncommitted.
void write(PersistencePort& store, const AgentId& agent,
           const std::function<void(PortTxn&)>& fn) {
  auto txn = ok(store.begin_atomic(agent));
  fn(*txn);
  if (auto done = store.commit(std::move(txn)); !done) throw std::runtime_error(done.error().display());
}

// Names of the written rows by identifier ("entry 2": the third entry
// written), so that two stores' answers compare although their random
// identifiers differ.
using Labels = std::map<std::string, std::string>;

// Each record's id is turned into text and then into its label if it has one; ids without a label
// pass through as raw text.
template <class T, class Id>
Ids ids_of(const std::vector<T>& records, Id id, const Labels& labels) {
  Ids out;
  for (const auto& r : records) {
    const std::string text = id(r).to_string();
    out.push_back(labels.count(text) ? labels.at(text) : text);
  }
  return out;
}

// Fixed claims, written in an order unlike their identifiers' order.
struct Scenario {
  Claim c[4];
  Scenario() {
    // Written as claims 0..3 in index order, while their ids sort as claims 1, 3, 0, 2. A read
    // ordered by claim_id therefore differs from one ordered by write.
    const char* ids[] = {"cccccccc-0000-4000-8000-000000000003", "cccccccc-0000-4000-8000-000000000001",
                         "cccccccc-0000-4000-8000-000000000004", "cccccccc-0000-4000-8000-000000000002"};
    for (int i = 0; i < 4; ++i) {
      // All four claims share agent, line and time, so only write order or id can separate them.
      c[i] = make_claim("a-1", "s", "p", at(0));
      c[i].claim_ref = *Uuid::parse(ids[i]);
    }
  }
};

PendingAdjudicationRow pending_row(const Claim& challenger, const Claim& incumbent,
                                   const AgentId& agent, Timestamp queued) {
  PendingAdjudicationRow row;
  row.handle_id = Uuid::new_random();
  row.agent_id = agent;
  row.subject = "s";
  row.predicate = "p";
  row.challenger_claim_ref = challenger.claim_ref;
  row.incumbent_claim_ref = incumbent.claim_ref;
  row.request_payload = AdjudicationRequest{challenger.subject_line(), claim_to_belief(incumbent),
                                            challenger, Criticality::Medium,
                                            OverturnReason::ExternalContradiction};
  row.queued_at = queued;
  // Expiry equals the queue time, so `list_expired(at(3))` meets every row exactly at its expiry
  // instant.
  row.expires_at = queued;
  row.status = "pending";
  return row;
}

// Writes the scenario's rows (all their times equal, so that every read
// meets ties) and returns what each read answers, read by read.
std::vector<std::pair<std::string, Ids>> run(const Stores& s) {
  Scenario sc;
  PersistencePort& store = *s.store;
  Labels labels;
  auto label = [&](const Uuid& id, std::string name) { labels[id.to_string()] = std::move(name); };
  for (int i = 0; i < 4; ++i) label(sc.c[i].claim_ref, "claim " + std::to_string(i));
  write(store, "a-1", [&](PortTxn& txn) {
    for (const Claim& claim : sc.c) ok(store.append_claim(txn, claim));
    // Ledger entries at one instant, one claim served as injected twice.
    int n = 0;
    // Serves claims 2, 0, 3, 0, 1 in that order, labelled entries 0 to 4. Claim 0 appears twice,
    // which the injected read must collapse.
    for (int i : {2, 0, 3, 0, 1}) {
      LedgerEntry entry = make_entry(sc.c[i], at(0), Disposition::CommittedCheap,
                                     LedgerEventKind::ServedAsInjected);
      label(entry.entry_id, "entry " + std::to_string(n++));
      ok(store.append_ledger_entry(txn, entry));
    }
    for (n = 0; n < 4; ++n) {
      // All four assertions target claim 0 with the same kind and time, so only write order or id
      // tells them apart.
      ValidityAssertion assertion = make_assertion(sc.c[0], AssertionKind::bound(at(5)), at(1));
      label(assertion.assertion_id, "assertion " + std::to_string(n));
      ok(store.append_validity_assertion(txn, assertion));
    }
    n = 0;
    // Five edges at one instant, each touching claim 0. Two point into claim 0 (from 1 and from
    // 3), so "edges" yields two "claim 0" labels, and only "edges by id" separates them.
    for (auto [from, to] : {std::pair{0, 3}, std::pair{1, 0}, std::pair{0, 2}, std::pair{3, 0}, std::pair{0, 1}}) {
      ClaimEdge edge = make_edge(sc.c[from], sc.c[to], EdgeKind::DerivedFrom, at(2));
      label(edge.edge_id, "edge " + std::to_string(n++));
      ok(store.append_claim_edge(txn, edge));
    }
    n = 0;
    for (int i : {1, 2, 0, 3}) {
      // Claims 1 and 3 (odd indices) are queued for a-1 and the others for a-2, all inside a-1's
      // transaction. Handles are labelled in insertion order, so "pending of a-1" should name
      // handles 0 and 3.
      PendingAdjudicationRow row = pending_row(sc.c[i], sc.c[0], i % 2 ? "a-1" : "a-2", at(3));
      label(row.handle_id, "handle " + std::to_string(n++));
      ok(s.pending->insert_pending(txn, row));
    }
  });
  write(store, "b", [&](PortTxn& txn) {
    // One claim and one entry per agent whose ids test byte order: uppercase "B", "a-10" beside
    // "a-2", and a name beyond ASCII. Agent "a-2" gets its only claim here.
    for (const char* agent : {"b", "a-2", "B", "\xc3\xa9", "a-10"}) {
      Claim other = make_claim(agent, "s", "p", at(0));
      ok(store.append_claim(txn, other));
      ok(store.append_ledger_entry(txn, make_entry(other, at(0))));
    }
  });

  // Every read below goes through this one session.
  auto session = ok(store.begin_read());
  PortSession& r = *session;
  const AgentId agent = "a-1";
  auto entry_id = [](const LedgerEntry& e) { return e.entry_id; };
  auto claim_ref = [](const Claim& c) { return c.claim_ref; };
  auto assertion_id = [](const ValidityAssertion& a) { return a.assertion_id; };
  auto handle = [](const PendingAdjudicationRow& p) { return p.handle_id; };
  auto self = [](const ClaimRef& c) { return c; };
  std::vector<ClaimRef> refs;
  for (const Claim& claim : sc.c) refs.push_back(claim.claim_ref);
  Ids agents;
  // Each agent is rendered as "id:claims/entries"; a-1, with four claims and five entries, becomes
  // "a-1:4/5".
  for (const auto& a : ok(store.list_agents(r))) agents.push_back(a.agent_id + ":" + std::to_string(a.claims) + "/" + std::to_string(a.entries));

  // Reads return in a fixed sequence, so the test pairs the two stores' answers by position.
  // "ledger from" asks for 3 of the 5 tied entries, so it checks which ones a limit cuts off.
  return {
      {"subject line", ids_of(ok(store.load_subject_line(r, agent, "s", "p", std::nullopt)), claim_ref, labels)},
      {"subject line as of", ids_of(ok(store.load_subject_line(r, agent, "s", "p", at(0))), claim_ref, labels)},
      {"ledger", ids_of(ok(store.load_ledger(r, agent, std::nullopt, 10)), entry_id, labels)},
      {"ledger from", ids_of(ok(store.load_ledger(r, agent, at(0), 3)), entry_id, labels)},
      {"ledger for claims", ids_of(ok(store.load_ledger_for_claims(r, agent, refs, std::nullopt)), entry_id, labels)},
      {"ledger for claims as of", ids_of(ok(store.load_ledger_for_claims(r, agent, refs, at(0))), entry_id, labels)},
      {"assertions", ids_of(ok(store.load_validity_assertions_for(r, agent, sc.c[0].claim_ref)), assertion_id, labels)},
      {"assertions of claims", ids_of(ok(store.load_validity_assertions_for_claims(r, agent, refs)).at(0), assertion_id, labels)},
      {"edges", ids_of(ok(store.load_edges_for(r, agent, sc.c[0].claim_ref)), [](const ClaimEdge& e) { return e.to_claim_id; }, labels)},
      {"edges by id", ids_of(ok(store.load_edges_for(r, agent, sc.c[0].claim_ref)), [](const ClaimEdge& e) { return e.edge_id; }, labels)},
      {"injected", ids_of(ok(store.load_injected_claims(r, agent)), self, labels)},
      {"pending of a-1", ids_of(ok(s.pending->list_pending(r, AgentId("a-1"))), handle, labels)},
      {"pending", ids_of(ok(s.pending->list_pending(r, std::nullopt)), handle, labels)},
      {"expired", ids_of(ok(s.pending->list_expired(r, at(3))), handle, labels)},
      {"agents", agents},
  };
}

class PgOrderTest : public PgTest {};

TEST_F(PgOrderTest, EveryReadAnswersInSqlitesOrderTiesIncluded) {
  auto connection = Connection::open_in_memory();
  ASSERT_TRUE(connection) << connection.error().display();
  auto sqlite_store = std::make_shared<SqlitePersistenceStore>(std::move(*connection));
  // The pending store reuses the SQLite store's connections, so pending rows join the same
  // transactions and the same in-memory database.
  Stores sqlite{sqlite_store, std::make_shared<SqlitePendingStore>(sqlite_store->connections())};
  // Runs only after PgTest's SetUp has made this test's schema; without a DSN the test has already
  // been skipped.
  auto pool = migrated_pool();
  Stores pg{std::make_shared<PgPersistenceStore>(pool), std::make_shared<PgPendingStore>(pool)};

  // Each run builds its own labels, so rows match by label even though the random ids differ
  // between the stores.
  const auto expected = run(sqlite);
  const auto found = run(pg);
  ASSERT_EQ(expected.size(), found.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Names the read in any failure message, since every comparison runs in one loop.
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(found[i].second, expected[i].second);
  }
}

// The orders the PostgreSQL statements name, as SQLite gives them today.
TEST(SqliteTieOrder, LatestWrittenFirstForTimesAndByPlanForTheRest) {
  auto connection = Connection::open_in_memory();
  ASSERT_TRUE(connection);
  // A plain TEST, so it still runs when no PostgreSQL server is configured.
  auto store = std::make_shared<SqlitePersistenceStore>(std::move(*connection));
  const auto reads = run(Stores{store, std::make_shared<SqlitePendingStore>(store->connections())});
  auto read = [&](const std::string& name) {
    for (const auto& [n, ids] : reads)
      if (n == name) return ids;
    return Ids{};
  };
  auto id = [](int i) { return "claim " + std::to_string(i); };
  // Claims of a line: latest written first.
  EXPECT_EQ(read("subject line"), (Ids{id(3), id(2), id(1), id(0)}));
  // Injected claims, all first served at one instant: by claim_id.
  EXPECT_EQ(read("injected"), (Ids{id(1), id(3), id(0), id(2)}));
  // Edges of c0 at one instant: by (to_claim_id, edge_kind), then as written.
  EXPECT_EQ(read("edges"), (Ids{id(1), id(3), id(0), id(0), id(2)}));
  // Edges into claims 1 and 3 (edges 4 and 0) come first and the edge into claim 2 (edge 2) last.
  // The two edges into claim 0, edges 1 and 3, keep their write order.
  EXPECT_EQ(read("edges by id"), (Ids{"edge 4", "edge 0", "edge 1", "edge 3", "edge 2"}));
  // Entries and assertions at one instant: latest written first.
  EXPECT_EQ(read("ledger"), (Ids{"entry 4", "entry 3", "entry 2", "entry 1", "entry 0"}));
  EXPECT_EQ(read("assertions"), (Ids{"assertion 3", "assertion 2", "assertion 1", "assertion 0"}));
  // Pending rows at one instant: as written.
  EXPECT_EQ(read("pending"), (Ids{"handle 0", "handle 1", "handle 2", "handle 3"}));
  // Agent ids sorted byte by byte: "B" before lowercase, "a-10" before "a-2" because '1' < '2',
  // and the non-ASCII name last. Agent a-2's pending rows add nothing to its counts.
  EXPECT_EQ(read("agents"),
            (Ids{"B:1/1", "a-1:4/5", "a-10:1/1", "a-2:1/1", "b:1/1", "\xc3\xa9:1/1"}));
}

}  // namespace
}  // namespace vostrel
