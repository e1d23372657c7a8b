// Records written through a transaction and read back, and the stored forms
// other programs reading the file see.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlite/store.h"
#include "sqlite_fixtures.h"

namespace vostrel {
namespace {

using namespace sqlite_testing;
using Rows = std::vector<std::vector<std::string>>;

// Adds nothing to StoreTest; the name only groups these tests.
class SqliteStoreRoundTripTest : public StoreTest {};

// Builds a claim with every optional field away from its default, so the round trip and the stored
// row cover each column.
Claim full_claim() {
  Claim anchor_source = make_claim("a-1", "alice", "city", at(0));
  // at(10, 250000000) adds 250 ms, stored below as 10:00:10.250. The value's keys are out of order
  // here and are stored sorted.
  Claim c = make_claim("a-1", "alice", "city", at(10, 250000000), Json::parse(R"({"b":[1,2.5],"a":null})"));
  c.cardinality = Cardinality::SetValued;
  c.provenance = ProvenanceLabel::recall_reentry();
  // The anchor's depth of 2 is what the derivation_depth column holds.
  c.external_anchor = ExternalAnchor{anchor_source.claim_ref, 2};
  // The end's 1000 ns is one microsecond, stored as .000001. Month and Instant are stored in
  // lowercase.
  c.valid_time = ValidTime{Timestamp::from_civil(2020, 3, 1), Timestamp::from_civil(2021, 1, 1, 0, 0, 0, 1000),
                           0.7f, DateGranularity::Month, DateGranularity::Instant};
  // Deliberately different from the window's: this one has no column.
  c.confidence = Confidence{0.3f, 0.9f};
  c.criticality = Criticality::Critical;
  // The second parent is a fresh id with no stored claim; derived_from keeps it as written, in a
  // JSON array of strings.
  c.derived_from = {anchor_source.claim_ref, Uuid::new_random()};
  c.metadata = Json::parse(R"({"z":1,"k":"v"})");
  c.snapshot_schema_version = 4;
  return c;
}

// Confidence has its own valid_time_confidence, but only the window's value is stored, so a read
// fills both from the window.
TEST_F(SqliteStoreRoundTripTest, ClaimReadsBackWithOneValidTimeConfidence) {
  const Claim written = full_claim();
  Claim minimal = make_claim("a-1", "alice", "city", at(20));
  minimal.confidence = Confidence{0.7f, 0.1f};
  minimal.valid_time.valid_time_confidence = 0.25f;
  write([&](PortTxn& txn) {
    // append_claim returns the claim's ref on success.
    auto ref = store_->append_claim(txn, written);
    ASSERT_TRUE(ref);
    EXPECT_EQ(*ref, written.claim_ref);
    append(txn, minimal);
  });

  auto line = store_->load_subject_line(*read(), "a-1", "alice", "city", std::nullopt);
  ASSERT_TRUE(line) << line.error().display();
  ASSERT_EQ(line->size(), 2u);

  Claim want = written;
  // The 0.9 is not kept; the read gives the window's 0.7 in both places.
  want.confidence.valid_time_confidence = written.valid_time.valid_time_confidence;
  EXPECT_EQ(line->at(0), want);
  EXPECT_EQ(line->at(0).confidence.valid_time_confidence, 0.7f);
  EXPECT_EQ(line->at(0).confidence.value_confidence, 0.3f);

  // The minimal claim follows the same rule: its 0.1 reads back as the window's 0.25.
  Claim want_minimal = minimal;
  want_minimal.confidence.valid_time_confidence = 0.25f;
  EXPECT_EQ(line->at(1), want_minimal);
}

// Reads the raw columns to pin the text that other programs see, both for a claim left at its
// defaults and for the full one.
TEST_F(SqliteStoreRoundTripTest, ClaimColumnsHoldTheStoredForms) {
  Claim plain = make_claim("a-1", "alice", "city", Timestamp::from_civil(2024, 5, 3, 10, 15, 0),
                           Json::parse(R"({"zip":69001,"name":"Lyon"})"));
  plain.confidence.value_confidence = 0.7f;
  const Claim full = full_claim();
  write([&](PortTxn& txn) {
    append(txn, plain);
    append(txn, full);
  });

  // query_raw renders NULL as the text NULL. typeof shows the window confidence is stored as real
  // even in a row with no window times.
  const std::string columns =
      "SELECT value, cardinality, provenance_label, nearest_external_anchor_id, derivation_depth, "
      "tx_time, valid_time_start, valid_time_end, criticality, derived_from, metadata, "
      "snapshot_schema_version, embedding_model_id, valid_time_start_granularity, "
      "valid_time_end_granularity, typeof(valid_time_confidence) FROM claims WHERE claim_id = '";
  // The defaults are Functional, External_UserAsserted, depth 0, no window, Medium and an empty
  // derived_from array. Whole seconds print with no fraction, and the value's keys are sorted,
  // name before zip.
  EXPECT_EQ(query_raw(db(), columns + plain.claim_ref.to_string() + "'"),
            (Rows{{R"({"name":"Lyon","zip":69001})", "Functional", "External_UserAsserted", "NULL",
                   "0", "2024-05-03T10:15:00+00:00", "NULL", "NULL", "Medium", "[]", "NULL",
                   "NULL", "NULL", "NULL", "NULL", "real"}}));

  const auto& parents = full.derived_from;
  // The fraction has three digits for 250 ms and six for one microsecond. The metadata keys are
  // sorted here too.
  EXPECT_EQ(query_raw(db(), columns + full.claim_ref.to_string() + "'"),
            (Rows{{R"({"a":null,"b":[1,2.5]})", "SetValued", "RecallReEntry",
                   full.external_anchor.nearest_external_anchor->to_string(), "2",
                   "2024-05-03T10:00:10.250+00:00", "2020-03-01T00:00:00+00:00",
                   "2021-01-01T00:00:00.000001+00:00", "Critical",
                   "[\"" + parents[0].to_string() + "\",\"" + parents[1].to_string() + "\"]",
                   R"({"k":"v","z":1})", "4", "NULL", "month", "instant", "real"}}));

  // The widened single-precision value, exactly.
  const auto stored = column_raw(db(), "SELECT printf('%.15f', value_confidence) FROM claims WHERE claim_id = '" +
                                           plain.claim_ref.to_string() + "'");
  // 0.7f widened to double is 0.699999988079071…, so the column holds the float's exact value, not
  // 0.7.
  EXPECT_EQ(stored, std::vector<std::string>{"0.699999988079071"});
}

// Rows are written out of time order, and each read returns them ordered by time.
TEST_F(SqliteStoreRoundTripTest, LedgerEdgesAndAssertionsRoundTrip) {
  const Claim a = make_claim("a-1", "alice", "city", at(0));
  const Claim b = make_claim("a-1", "alice", "city", at(1));
  LedgerEntry with_rationale = make_entry(b, at(2), Disposition::Contested);
  // a_score is 0.8f widened to double; the stored JSON puts a_score before reason.
  with_rationale.rationale = Json::parse(R"({"reason":"conflict","a_score":0.800000011920929})");
  const LedgerEntry without_rationale =
      make_entry(a, at(3), Disposition::Superseded, LedgerEventKind::ValidityAsserted);
  const ClaimEdge derived = make_edge(b, a, EdgeKind::DerivedFrom, at(4));
  const ClaimEdge supersedes = make_edge(a, b, EdgeKind::Supersedes, at(5));
  const ValidityAssertion bound = make_assertion(a, AssertionKind::bound(at(100)), at(6));
  const ValidityAssertion reopen = make_assertion(a, AssertionKind::reopen(at(200)), at(7));
  write([&](PortTxn& txn) {
    // Supersedes is written before DerivedFrom and Reopen before Bound, the reverse of their
    // times.
    for (const auto& c : {a, b}) append(txn, c);
    append(txn, with_rationale);
    append(txn, without_rationale);
    append(txn, supersedes);
    append(txn, derived);
    append(txn, reopen);
    append(txn, bound);
  });

  auto ledger = store_->load_ledger(*read(), "a-1", std::nullopt, 100);
  ASSERT_TRUE(ledger) << ledger.error().display();
  // The entry without a rationale is stored as NULL, not as an empty object.
  EXPECT_EQ(*ledger, (std::vector<LedgerEntry>{with_rationale, without_rationale}));
  EXPECT_EQ(column_raw(db(), "SELECT ifnull(rationale, 'NULL') FROM ledger_entries ORDER BY recorded_at"),
            (std::vector<std::string>{R"({"a_score":0.800000011920929,"reason":"conflict"})", "NULL"}));

  // Reading from a finds both the edge into it and the edge out of it.
  auto edges = store_->load_edges_for(*read(), "a-1", a.claim_ref);
  ASSERT_TRUE(edges) << edges.error().display();
  EXPECT_EQ(*edges, (std::vector<ClaimEdge>{derived, supersedes}));  // oldest first

  auto assertions = store_->load_validity_assertions_for(*read(), "a-1", a.claim_ref);
  ASSERT_TRUE(assertions) << assertions.error().display();
  // bound (at 6) comes before reopen (at 7), although it was written after it.
  EXPECT_EQ(*assertions, (std::vector<ValidityAssertion>{bound, reopen}));
  // Each kind stores only its own time column and leaves the other NULL; times are stored in the
  // offset form.
  EXPECT_EQ(query_raw(db(), "SELECT assertion_kind, ifnull(bound_at, 'NULL'), ifnull(reopen_at, 'NULL'), "
                            "provenance_label FROM validity_assertions ORDER BY asserted_at"),
            (Rows{{"Bound", at(100).to_offset_string(), "NULL", "ModelDerived"},
                  {"Reopen", "NULL", at(200).to_offset_string(), "ModelDerived"}}));
}

// Reads must keep to one agent, subject and predicate, and must honour an optional as-of time.
TEST_F(SqliteStoreRoundTripTest, ReadsFilterByAgentLineAndTime) {
  const Claim first = make_claim("a-1", "alice", "city", at(10));
  const Claim second = make_claim("a-1", "alice", "city", at(20));
  const Claim other_predicate = make_claim("a-1", "alice", "job", at(30));
  // Differs from a-1 only by case and must stay a separate agent.
  const Claim other_agent = make_claim("A-1", "alice", "city", at(5));
  write([&](PortTxn& txn) {
    for (const auto& c : {second, first, other_predicate}) append(txn, c);
  });
  // The second argument writes this transaction under agent A-1.
  write([&](PortTxn& txn) { append(txn, other_agent); }, "A-1");

  auto refs = [](const PortResult<std::vector<Claim>>& r) {
    std::vector<ClaimRef> out;
    for (const auto& c : r.value()) out.push_back(c.claim_ref);
    return out;
  };
  using Refs = std::vector<ClaimRef>;
  // Oldest tx_time first, although second was written before first.
  EXPECT_EQ(refs(store_->load_subject_line(*read(), "a-1", "alice", "city", std::nullopt)),
            (Refs{first.claim_ref, second.claim_ref}));
  // The as-of bound is inclusive.
  EXPECT_EQ(refs(store_->load_subject_line(*read(), "a-1", "alice", "city", at(10))), Refs{first.claim_ref});
  // at(9) is before the first claim, so the line is empty.
  EXPECT_EQ(refs(store_->load_subject_line(*read(), "a-1", "alice", "city", at(9))), Refs{});
  EXPECT_EQ(refs(store_->load_subject_line(*read(), "A-1", "alice", "city", std::nullopt)),
            Refs{other_agent.claim_ref});

  auto predicates = store_->list_predicates_for_subject(*read(), "a-1", "alice", std::nullopt);
  ASSERT_TRUE(predicates);
  // Sorted because the check does not depend on the order of predicates.
  std::sort(predicates->begin(), predicates->end());
  EXPECT_EQ(*predicates, (std::vector<std::string>{"city", "job"}));
  // At at(20), job (written at at(30)) does not exist yet.
  EXPECT_EQ(store_->list_predicates_for_subject(*read(), "a-1", "alice", at(20)).value(),
            std::vector<std::string>{"city"});
  // An unknown subject gives an empty list, not an error.
  EXPECT_TRUE(store_->list_predicates_for_subject(*read(), "a-1", "bob", std::nullopt).value().empty());
}

// The entries are recorded at 50, 40, 30, 20 and 10.
TEST_F(SqliteStoreRoundTripTest, LoadLedgerLimitAndFromTime) {
  const Claim c = make_claim("a-1", "s", "p", at(0));
  std::vector<LedgerEntry> entries;
  for (int i = 0; i < 5; ++i) entries.push_back(make_entry(c, at(10 * (5 - i))));  // written newest first
  write([&](PortTxn& txn) {
    append(txn, c);
    for (const auto& e : entries) append(txn, e);
  });

  auto ids = [](const std::vector<LedgerEntry>& list) {
    std::vector<Timestamp> out;
    for (const auto& e : list) out.push_back(e.recorded_at);
    return out;
  };
  using Times = std::vector<Timestamp>;
  // The limit applies after ordering oldest first, so 2 gives at(10) and at(20).
  EXPECT_EQ(ids(store_->load_ledger(*read(), "a-1", std::nullopt, 2).value()), (Times{at(10), at(20)}));
  // The from-time is inclusive: from at(30) gives 30, 40 and 50.
  EXPECT_EQ(ids(store_->load_ledger(*read(), "a-1", at(30), 10).value()), (Times{at(30), at(40), at(50)}));
  // A limit of 0 gives no entries; UINT64_MAX gives all five without failing.
  EXPECT_TRUE(store_->load_ledger(*read(), "a-1", std::nullopt, 0).value().empty());
  EXPECT_EQ(store_->load_ledger(*read(), "a-1", std::nullopt, UINT64_MAX).value().size(), 5u);
  // An agent with no rows gives an empty ledger.
  EXPECT_TRUE(store_->load_ledger(*read(), "other", std::nullopt, 10).value().empty());
}

// Writes 40 entries, from at(40) down to at(1).
TEST_F(SqliteStoreRoundTripTest, ALedgerRowThatCannotBeReadFailsTheRead) {
  const Claim c = make_claim("a-1", "s", "p", at(0));
  write([&](PortTxn& txn) {
    append(txn, c);
    for (int i = 0; i < 40; ++i) append(txn, make_entry(c, at(40 - i)));
  });
  // at(30) is the 30th row in oldest-first order.
  exec_raw(db(), "UPDATE ledger_entries SET disposition = 'bogus' WHERE recorded_at = '" +
                     at(30).to_offset_string() + "'");
  // A limit of 100 reaches the bad row and the whole read fails with no partial list; a limit of
  // 29 stops one row short of it.
  auto failed = store_->load_ledger(*read(), "a-1", std::nullopt, 100);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().display().find("unknown disposition value: bogus"), std::string::npos)
      << failed.error().display();
  // The entries before the bad row are still read as they were.
  EXPECT_EQ(store_->load_ledger(*read(), "a-1", std::nullopt, 29).value().size(), 29u);
}

// The ORDER BY on the raw text and the store's read must agree on the order of whole, millisecond
// and microsecond times.
TEST_F(SqliteStoreRoundTripTest, StoredTimestampsSortAsText) {
  const Claim c = make_claim("a-1", "s", "p", at(0));
  const Timestamp noon = Timestamp::from_civil(2024, 5, 3, 12, 0, 0);
  const Timestamp quarter = Timestamp::from_civil(2024, 5, 3, 12, 0, 0, 250000000);
  const Timestamp micro = Timestamp::from_civil(2024, 5, 3, 12, 0, 0, 250001000);
  write([&](PortTxn& txn) {
    append(txn, c);
    // Written out of order.
    for (const auto& t : {micro, noon, quarter}) append(txn, make_entry(c, t));
  });
  std::vector<Timestamp> got;
  const auto ledger = store_->load_ledger(*read(), "a-1", std::nullopt, 10).value();
  for (const auto& e : ledger) got.push_back(e.recorded_at);
  EXPECT_EQ(got, (std::vector<Timestamp>{noon, quarter, micro}));
  // Whole seconds print no fraction. Because '+' sorts before both '.' and '0', 12:00:00+ precedes
  // 12:00:00.250+, which precedes 12:00:00.250001+.
  EXPECT_EQ(column_raw(db(), "SELECT recorded_at FROM ledger_entries ORDER BY recorded_at"),
            (std::vector<std::string>{"2024-05-03T12:00:00+00:00", "2024-05-03T12:00:00.250+00:00",
                                      "2024-05-03T12:00:00.250001+00:00"}));
}

// y is served at 5 and at 1, x at 3, and z is committed only.
TEST_F(SqliteStoreRoundTripTest, InjectedClaimsListedOnceInOrderOfFirstServing) {
  const Claim x = make_claim("a-1", "s", "p", at(0));
  const Claim y = make_claim("a-1", "s", "q", at(0));
  const Claim z = make_claim("a-1", "s", "r", at(0));
  const auto served = LedgerEventKind::ServedAsInjected;
  write([&](PortTxn& txn) {
    for (const auto& c : {x, y, z}) append(txn, c);
    append(txn, make_entry(y, at(5), Disposition::CommittedCheap, served));
    append(txn, make_entry(x, at(3), Disposition::CommittedCheap, served));
    append(txn, make_entry(y, at(1), Disposition::CommittedCheap, served));
    append(txn, make_entry(z, at(0)));  // committed, never served
  });
  // y was first served at at(1), before x at at(3), and it is listed once although it was served
  // twice; z is absent.
  EXPECT_EQ(store_->load_injected_claims(*read(), "a-1").value(),
            (std::vector<ClaimRef>{y.claim_ref, x.claim_ref}));
  EXPECT_TRUE(store_->load_injected_claims(*read(), "A-1").value().empty());
}

// Each failing append returns a SQLite error naming its constraint, and the open transaction stays
// usable afterwards.
TEST_F(SqliteStoreRoundTripTest, ConstraintViolationsAreSqliteErrorsAndKeepTheTransactionOpen) {
  const Claim a = make_claim("a-1", "s", "p", at(0));
  const Claim b = make_claim("a-1", "s", "p", at(1));
  const Claim absent = make_claim("a-1", "s", "p", at(2));
  const ClaimEdge edge = make_edge(a, b, EdgeKind::DependsOn, at(3));

  auto txn = store_->begin_atomic("a-1");
  ASSERT_TRUE(txn);
  append(**txn, a);
  append(**txn, b);
  append(**txn, edge);

  // A new id with the same agent, endpoints and kind breaks the uniqueness of edges.
  ClaimEdge again = edge;
  again.edge_id = Uuid::new_random();
  auto duplicate = store_->append_claim_edge(**txn, again);
  ASSERT_FALSE(duplicate);
  // The extended result code names the unique constraint.
  EXPECT_EQ(store_error(duplicate).kind(), SqliteStoreError::Kind::Sqlite);
  EXPECT_EQ(store_error(duplicate).sqlite_error()->code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(duplicate.error().display(),
            "SQLite error: UNIQUE constraint failed: claim_edges.agent_id, "
            "claim_edges.from_claim_id, claim_edges.to_claim_id, claim_edges.edge_kind");

  // absent was never appended, so the entry's claim reference breaks the foreign key.
  auto dangling = store_->append_ledger_entry(**txn, make_entry(absent, at(4)));
  ASSERT_FALSE(dangling);
  EXPECT_EQ(store_error(dangling).sqlite_error()->code, SQLITE_CONSTRAINT_FOREIGNKEY);
  EXPECT_EQ(dangling.error().display(), "SQLite error: FOREIGN KEY constraint failed");

  // Appending a again repeats its claim_id.
  auto same_id = store_->append_claim(**txn, a);
  ASSERT_FALSE(same_id);
  EXPECT_EQ(same_id.error().display(), "SQLite error: UNIQUE constraint failed: claims.claim_id");

  // The transaction is still usable after the failures.
  append(**txn, make_entry(a, at(5)));
  // After the commit only the later entry exists, and the duplicate edge was not stored.
  ASSERT_TRUE(store_->commit(std::move(*txn)));
  EXPECT_EQ(store_->load_ledger(*read(), "a-1", std::nullopt, 10).value().size(), 1u);
  EXPECT_EQ(store_->load_edges_for(*read(), "a-1", b.claim_ref).value(), std::vector<ClaimEdge>{edge});
}

}  // namespace
}  // namespace vostrel
