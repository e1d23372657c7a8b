// The reads of one subject line use the ledger lookup indexes, yet return
// exactly what the plain statements return over the time index, ties
// included: among entries with equal times the later-written one comes first,
// and that decides which entry counts as a claim's latest.

#include <gtest/gtest.h>

#include <algorithm>

#include "sqlite/queries.h"
#include "sqlite/store.h"
#include "sqlite_fixtures.h"

namespace vostrel {
namespace {

using namespace sqlite_testing;
using Ids = std::vector<std::string>;

Ids entry_ids(const std::vector<LedgerEntry>& entries) {
  Ids ids;
  for (const auto& e : entries) ids.push_back(e.entry_id.to_string());
  return ids;
}

std::string quoted_list(const std::vector<ClaimRef>& refs) {
  std::string text;
  for (const auto& r : refs) text += (text.empty() ? "'" : ", '") + r.to_string() + "'";
  return text;
}

// Plan details of `sql` (parameters left unbound).
Ids plan(sqlite3* db, std::string_view sql) {
  Ids details;
  for (auto& row : query_raw(db, "EXPLAIN QUERY PLAN " + std::string(sql))) details.push_back(row.at(3));
  return details;
}

std::string joined(const Ids& details) {
  std::string text;
  for (const auto& d : details) text += d + "\n";
  return text;
}

// True when the plan walks no table in full and never enters the agent's
// ledger through the time index (agent_id=? on it reaches every entry of the
// agent).
bool bounded_by_line(const Ids& details) {
  for (const auto& d : details) {
    if (d.rfind("SCAN", 0) == 0) return false;
    if (d.find("idx_ledger_agent_time") != std::string::npos) return false;
  }
  return true;
}

class SqliteLedgerReadsTest : public StoreTest {};

class SqliteLedgerOrderTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Identifiers whose text order differs from the write order.
    c1_ = make_claim("a-1", "s", "p", at(0));
    c1_.claim_ref = *Uuid::parse("cccccccc-cccc-4ccc-8ccc-cccccccccccc");
    c2_ = make_claim("a-1", "s", "p", at(0));
    c2_.claim_ref = *Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    c3_ = make_claim("a-1", "s", "p", at(0));
    c3_.claim_ref = *Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
    const Claim foreign = make_claim("a-2", "s", "p", at(0));
    const auto served = LedgerEventKind::ServedAsInjected;
    write([&](PortTxn& txn) {
      for (const auto& c : {c1_, c2_, c3_, foreign}) append(txn, c);
      append(txn, make_entry(c2_, at(1)));
      append(txn, make_entry(c1_, at(1), Disposition::Contested));
      append(txn, make_entry(c3_, at(0)));
      append(txn, make_entry(foreign, at(1)));
      append(txn, make_entry(c1_, at(2)));
      append(txn, make_entry(c2_, at(1), Disposition::Superseded));
      append(txn, make_entry(c3_, at(1), Disposition::QueuedForAdjudication));
      append(txn, make_entry(c1_, at(0)));
      // Served at one and the same time: ties in the order of first serving.
      append(txn, make_entry(c3_, at(5), Disposition::CommittedCheap, served));
      append(txn, make_entry(c1_, at(5), Disposition::CommittedCheap, served));
      append(txn, make_entry(c2_, at(6), Disposition::CommittedCheap, served));
      append(txn, make_entry(c2_, at(5), Disposition::CommittedCheap, served));
      // Assertions with equal times on one claim.
      for (int i = 0; i < 3; ++i) {
        append(txn, make_assertion(c1_, AssertionKind::bound(at(100 + i)), at(7)));
        append(txn, make_assertion(c3_, AssertionKind::reopen(at(100 + i)), at(8 - i)));
      }
      append(txn, make_assertion(c1_, AssertionKind::reopen(at(200)), at(6)));
    });
  }

  Claim c1_, c2_, c3_;
};

TEST_F(SqliteLedgerOrderTest, LineReadsMatchThePlainStatementsOverTheTimeIndex) {
  struct LedgerCase {
    std::vector<ClaimRef> claims;
    std::optional<Timestamp> as_of;
  };
  const std::vector<LedgerCase> ledger_cases = {
      {{c1_.claim_ref, c2_.claim_ref, c3_.claim_ref}, std::nullopt},
      {{c1_.claim_ref, c2_.claim_ref, c3_.claim_ref}, at(1)},
      {{c3_.claim_ref, c1_.claim_ref}, std::nullopt},
      {{c2_.claim_ref}, at(1)},
      {{c2_.claim_ref, c2_.claim_ref}, std::nullopt},
  };
  std::vector<Ids> got_ledger;
  for (const auto& c : ledger_cases) {
    auto entries = store_->load_ledger_for_claims(*read(), "a-1", c.claims, c.as_of);
    ASSERT_TRUE(entries) << entries.error().display();
    got_ledger.push_back(entry_ids(*entries));
  }
  auto injected = store_->load_injected_claims(*read(), "a-1");
  ASSERT_TRUE(injected);
  Ids got_injected;
  for (const auto& r : *injected) got_injected.push_back(r.to_string());
  const Ids got_agent_ledger = entry_ids(store_->load_ledger(*read(), "a-1", std::nullopt, 100).value());

  // The same reads, as plainly stated, on the schema without the lookup
  // indexes: SQLite then answers them by walking idx_ledger_agent_time.
  exec_raw(db(), "DROP INDEX idx_ledger_agent_kind_claim; DROP INDEX idx_ledger_agent_claim;");
  for (std::size_t i = 0; i < ledger_cases.size(); ++i) {
    const auto& c = ledger_cases[i];
    std::string sql =
        "SELECT entry_id FROM ledger_entries WHERE agent_id = 'a-1' AND claim_id IN (" +
        quoted_list(c.claims) + ")";
    if (c.as_of) sql += " AND recorded_at <= '" + c.as_of->to_offset_string() + "'";
    sql += " ORDER BY recorded_at ASC";
    SCOPED_TRACE(sql);
    ASSERT_NE(joined(plan(db(), sql)).find("idx_ledger_agent_time"), std::string::npos);
    EXPECT_EQ(got_ledger[i], column_raw(db(), sql));
    EXPECT_FALSE(got_ledger[i].empty());
  }
  const std::string injected_sql =
      "SELECT claim_id FROM ledger_entries WHERE agent_id = 'a-1' AND event_kind = "
      "'ServedAsInjected' GROUP BY claim_id ORDER BY MIN(recorded_at) ASC";
  EXPECT_EQ(got_injected, column_raw(db(), injected_sql));
  EXPECT_EQ(got_injected.size(), 3u);
  EXPECT_EQ(got_agent_ledger,
            column_raw(db(), "SELECT entry_id FROM ledger_entries WHERE agent_id = 'a-1' ORDER BY "
                             "recorded_at ASC LIMIT 100"));
}

TEST_F(SqliteLedgerOrderTest, EqualTimesComeLatestWrittenFirst) {
  auto entries = store_->load_ledger_for_claims(*read(), "a-1", {c2_.claim_ref}, at(1));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(entries->at(0).disposition, Disposition::Superseded);  // written second
  EXPECT_EQ(entries->at(1).disposition, Disposition::CommittedCheap);
}

TEST_F(SqliteLedgerOrderTest, NewestEntriesAreTheHeadOfTheReversedUnlimitedRead) {
  // The store's own statement against the port's general form (the unlimited
  // oldest-first read, narrowed, reversed, cut), ties included.
  for (const auto& from : {std::optional<Timestamp>(), std::optional<Timestamp>(at(1))}) {
    for (const auto& claim : {std::optional<ClaimRef>(), std::optional<ClaimRef>(c1_.claim_ref),
                              std::optional<ClaimRef>(c2_.claim_ref)}) {
      for (std::uint64_t limit : {0, 1, 2, 3, 5, 100}) {
        SCOPED_TRACE(testing::Message() << (from ? "from at(1)" : "from the start") << ", "
                                        << (claim ? claim->to_string() : "every claim")
                                        << ", limit " << limit);
        auto fast = store_->load_newest_ledger(*read(), "a-1", from, claim, limit);
        auto general = store_->PersistencePort::load_newest_ledger(*read(), "a-1", from, claim,
                                                                   limit);
        ASSERT_TRUE(fast) << fast.error().display();
        ASSERT_TRUE(general) << general.error().display();
        EXPECT_EQ(entry_ids(*fast), entry_ids(*general));
      }
    }
  }
  // Among the three entries of c1, c2 and c3 at at(5), the first-written (c3's) comes first.
  auto newest = store_->load_newest_ledger(*read(), "a-1", std::nullopt, std::nullopt, 2).value();
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0].claim_ref, c2_.claim_ref);  // at(6)
  EXPECT_EQ(newest[1].claim_ref, c3_.claim_ref);
}

TEST_F(SqliteLedgerOrderTest, AssertionsOfSeveralClaimsMatchTheSingleClaimRead) {
  const std::vector<ClaimRef> claims = {c3_.claim_ref, c2_.claim_ref, c1_.claim_ref, c3_.claim_ref};
  auto together = store_->load_validity_assertions_for_claims(*read(), "a-1", claims);
  ASSERT_TRUE(together) << together.error().display();
  ASSERT_EQ(together->size(), claims.size());
  for (std::size_t i = 0; i < claims.size(); ++i) {
    SCOPED_TRACE(i);
    auto alone = store_->load_validity_assertions_for(*read(), "a-1", claims[i]);
    ASSERT_TRUE(alone);
    EXPECT_EQ(together->at(i), *alone);
  }
  EXPECT_EQ(together->at(0).size(), 3u);
  EXPECT_TRUE(together->at(1).empty());
  EXPECT_EQ(together->at(2).size(), 4u);
  EXPECT_TRUE(store_->load_validity_assertions_for_claims(*read(), "a-1", {}).value().empty());
  EXPECT_EQ(store_->load_validity_assertions_for_claims(*read(), "a-2", {c1_.claim_ref}).value(),
            std::vector<std::vector<ValidityAssertion>>(1));
}

TEST_F(SqliteLedgerReadsTest, LedgerForClaimsRunsOneStatementPer900Identifiers) {
  // 901 claims; the last one's entry is the oldest of all, but it belongs to
  // the second group, so it comes last.
  std::vector<Claim> claims;
  std::vector<ClaimRef> refs;
  write([&](PortTxn& txn) {
    for (int i = 0; i < 901; ++i) {
      claims.push_back(make_claim("a-1", "s", "p", at(0)));
      refs.push_back(claims.back().claim_ref);
      append(txn, claims.back());
      append(txn, make_entry(claims.back(), i == 900 ? at(-1) : at(1000 - i)));
    }
  });
  auto entries = store_->load_ledger_for_claims(*read(), "a-1", refs, std::nullopt);
  ASSERT_TRUE(entries) << entries.error().display();
  ASSERT_EQ(entries->size(), 901u);
  EXPECT_EQ(entries->back().claim_ref, refs[900]);
  EXPECT_EQ(entries->back().recorded_at, at(-1));
  EXPECT_TRUE(std::is_sorted(entries->begin(), entries->end() - 1,
                             [](const LedgerEntry& a, const LedgerEntry& b) {
                               return a.recorded_at < b.recorded_at;
                             }));
  EXPECT_EQ(entries->front().claim_ref, refs[899]);
  // With an as-of time in the second group's statement as well.
  auto bounded = store_->load_ledger_for_claims(*read(), "a-1", refs, at(101));
  ASSERT_TRUE(bounded) << bounded.error().display();
  ASSERT_EQ(bounded->size(), 2u);  // at(101) from the first group, at(-1) from the second
  EXPECT_EQ(bounded->at(0).claim_ref, refs[899]);
  EXPECT_EQ(bounded->at(1).claim_ref, refs[900]);
  EXPECT_TRUE(store_->load_ledger_for_claims(*read(), "a-1", {}, std::nullopt).value().empty());

  auto assertions = store_->load_validity_assertions_for_claims(*read(), "a-1", refs);
  ASSERT_TRUE(assertions) << assertions.error().display();
  EXPECT_EQ(assertions->size(), 901u);
}

TEST_F(SqliteLedgerReadsTest, LinesRecordedInAWindowComeFromItsEntriesAndItsClaims) {
  using Lines = std::vector<std::pair<std::string, std::string>>;
  write([&](PortTxn& txn) {
    const Claim sp = make_claim("a-1", "s", "p", at(0));
    const Claim sq = make_claim("a-1", "s", "q", at(0));
    const Claim tp = make_claim("a-1", "t", "p", at(3));  // written without an entry
    const Claim other_agent = make_claim("a-2", "s", "r", at(3));
    const Claim up = make_claim("a-1", "u", "p", at(10));
    for (const auto& c : {sp, sq, tp, other_agent, up}) append(txn, c);
    append(txn, make_entry(sp, at(0)));
    append(txn, make_entry(sq, at(0)));
    append(txn, make_entry(sq, at(5), Disposition::Superseded));
    append(txn, make_entry(other_agent, at(3)));
    append(txn, make_entry(up, at(10)));
  });
  const auto lines = [&](Timestamp since, Timestamp until, std::optional<std::string> subject) {
    auto got = store_->lines_recorded_between(*read(), "a-1", since, until, subject);
    EXPECT_TRUE(got) << got.error().display();
    Lines sorted = got.value_or(Lines{});
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  };
  // The window is open at its start and closed at its end.
  EXPECT_EQ(lines(at(0), at(5), std::nullopt), (Lines{{"s", "q"}, {"t", "p"}}));
  EXPECT_EQ(lines(at(0), at(5), "s"), (Lines{{"s", "q"}}));
  EXPECT_EQ(lines(at(5), at(10), std::nullopt), (Lines{{"u", "p"}}));
  EXPECT_EQ(lines(at(-1), at(0), std::nullopt), (Lines{{"s", "p"}, {"s", "q"}}));
  EXPECT_EQ(lines(at(5), at(5), std::nullopt), Lines{});
  EXPECT_EQ(lines(at(10), at(20), std::nullopt), Lines{});
}

TEST_F(SqliteLedgerReadsTest, LineReadsDoNotWalkTheAgentsLedger) {
  const std::vector<std::pair<std::string, std::string>> reads = {
      {"ledger for 1 claim", queries::ledger_for_claims(1, false)},
      {"ledger for 1 claim, as of", queries::ledger_for_claims(1, true)},
      {"ledger for 3 claims", queries::ledger_for_claims(3, false)},
      {"ledger for 900 claims, as of", queries::ledger_for_claims(900, true)},
      {"injected claims", std::string(queries::kLoadInjectedClaims)},
      {"subject line", std::string(queries::kLoadSubjectLine)},
      {"subject line, as of", std::string(queries::kLoadSubjectLineAsOf)},
      {"assertions of a claim", std::string(queries::kLoadValidityAssertions)},
      {"assertions of 3 claims", queries::validity_assertions_for_claims(3)},
      {"edges of a claim", std::string(queries::kLoadEdgesFor)},
      {"incumbent of a line", std::string(queries::kFindIncumbent)},
  };
  for (const auto& [name, sql] : reads) {
    SCOPED_TRACE(name);
    const Ids details = plan(db(), sql);
    ASSERT_FALSE(details.empty());
    EXPECT_TRUE(bounded_by_line(details)) << joined(details);
  }
  EXPECT_NE(joined(plan(db(), queries::ledger_for_claims(3, true))).find("idx_ledger_agent_claim"),
            std::string::npos);
  EXPECT_NE(joined(plan(db(), queries::kLoadInjectedClaims)).find("idx_ledger_agent_kind_claim"),
            std::string::npos);
  // The newest entries of one claim are found by key, not by walking the
  // agent's ledger; those of every claim walk the time index from its newest
  // end, with no sort.
  for (bool with_from : {false, true}) {
    const std::string one_claim = joined(plan(db(), queries::newest_ledger(with_from, true)));
    EXPECT_NE(one_claim.find("idx_ledger_agent_claim"), std::string::npos) << one_claim;
    const std::string every_claim = joined(plan(db(), queries::newest_ledger(with_from, false)));
    EXPECT_NE(every_claim.find("idx_ledger_agent_time"), std::string::npos) << every_claim;
    EXPECT_EQ(every_claim.find("TEMP B-TREE"), std::string::npos) << every_claim;
  }
  // The lines of a window: its entries through the time index and its claims
  // through the provenance index, each looked up by key; no table walked.
  for (bool with_subject : {false, true}) {
    const Ids details = plan(db(), queries::lines_recorded_between(with_subject));
    const std::string text = joined(details);
    for (const auto& d : details) EXPECT_NE(d.rfind("SCAN", 0), 0u) << text;
    EXPECT_NE(text.find("idx_ledger_agent_time (agent_id=? AND recorded_at>? AND recorded_at<?)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("idx_claims_provenance"), std::string::npos) << text;
  }
  // The orphan listing reads every agent's ledger by design, but finds each
  // claim's latest entry by key.
  const std::string orphans = joined(plan(db(), queries::kListOrphanedQueuedClaims));
  EXPECT_EQ(orphans.find("idx_ledger_agent_time"), std::string::npos) << orphans;
  EXPECT_NE(orphans.find("idx_ledger_agent_claim (agent_id=? AND claim_id=?)"), std::string::npos)
      << orphans;

  // The check itself tells the plain statement apart.
  const Ids plain = plan(db(),
                         "SELECT entry_id FROM ledger_entries WHERE agent_id = ?1 AND claim_id IN "
                         "(?2, ?3) ORDER BY recorded_at ASC");
  EXPECT_FALSE(bounded_by_line(plain)) << joined(plain);
}

}  // namespace
}  // namespace vostrel
