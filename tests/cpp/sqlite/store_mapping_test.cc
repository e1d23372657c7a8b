// Rows changed by hand so that they no longer map to records: each read fails
// with the invalid-column-type text naming what went wrong.

#include <gtest/gtest.h>

#include "sqlite/store.h"
#include "sqlite_fixtures.h"
#include "support/json.h"
#include "types/forms.h"

namespace vostrel {
namespace {

using namespace sqlite_testing;

// Expected prefix for mapping failures. They reuse the invalid-column-type text at index 0, with
// the failure's detail in the name slot, so each case below appends its own detail to it.
const std::string kPrefix = "SQLite error: Invalid column type Text at index: 0, name: ";

// Each helper runs the real parser on the same bad text and returns its error. The expected
// messages then follow the parser's wording without copying it.
std::string uuid_detail(std::string_view text) { return Uuid::parse(text).error(); }
std::string time_detail(std::string_view text) { return Timestamp::parse_rfc3339(text).error(); }
std::string json_detail(std::string_view text) { return parse_json(text).error(); }

// Writes one row into each table the store reads back, so every read path tested below has a row
// an edit can break.
class SqliteStoreMappingTest : public StoreTest {
 protected:
  // Foreign keys are turned off only after the valid rows are written, so the setup's own appends
  // are still checked against them.
  void SetUp() override {
    StoreTest::SetUp();
    claim_ = make_claim("a-1", "s", "p", at(0));
    // The window, anchor and metadata are filled so that claim_ holds a value in every optional
    // column before any edit.
    claim_.valid_time.start = at(-100);
    claim_.valid_time.end = at(100);
    claim_.external_anchor.nearest_external_anchor = Uuid::new_random();
    claim_.metadata = Json::object();
    // Serves as the target of the edge written below.
    other_ = make_claim("a-1", "s", "p", at(1));
    // Served as injected, so this single entry is found by both ledger reads and by
    // load_injected_claims.
    LedgerEntry entry = make_entry(claim_, at(2), Disposition::CommittedCheap,
                                   LedgerEventKind::ServedAsInjected);
    entry.rationale = Json::object();
    write([&](PortTxn& txn) {
      append(txn, claim_);
      append(txn, other_);
      append(txn, entry);
      append(txn, make_edge(claim_, other_, EdgeKind::DependsOn, at(3)));
      // One assertion of each kind, so the NULL bound_at case and the NULL reopen_at case each
      // find a row whose kind needs the cleared column.
      append(txn, make_assertion(claim_, AssertionKind::bound(at(50)), at(4)));
      append(txn, make_assertion(claim_, AssertionKind::reopen(at(60)), at(5)));
    });
    // Hand edits may name claims that do not exist.
    exec_raw(db(), "PRAGMA foreign_keys = OFF");
  }

  // Maps a read name to one store call and returns error_text of its result. An unlisted name
  // returns "unknown read", which matches no expected text and so fails the case.
  std::string read_back(std::string_view what) {
    const ClaimRef ref = claim_.claim_ref;
    // No as-of bound, so every claim on the line a-1/s/p is mapped, edited rows included.
    if (what == "claims") return error_text(store_->load_subject_line(*read(), "a-1", "s", "p", std::nullopt));
    // The limit of 10 is well above the one ledger row.
    if (what == "ledger") return error_text(store_->load_ledger(*read(), "a-1", std::nullopt, 10));
    if (what == "ledger_for_claims")
      return error_text(store_->load_ledger_for_claims(*read(), "a-1", {ref}, std::nullopt));
    if (what == "injected") return error_text(store_->load_injected_claims(*read(), "a-1"));
    // The edge runs from claim_ to other_; each endpoint finds it.
    if (what == "edges") return error_text(store_->load_edges_for(*read(), "a-1", other_.claim_ref));
    // The same edge, reached from its source end.
    if (what == "edges_from") return error_text(store_->load_edges_for(*read(), "a-1", ref));
    if (what == "assertions") return error_text(store_->load_validity_assertions_for(*read(), "a-1", ref));
    if (what == "assertions_for_claims")
      return error_text(store_->load_validity_assertions_for_claims(*read(), "a-1", {ref}));
    return "unknown read";
  }

  // The claim with every optional part set; edits without WHERE break its row along with any
  // others.
  Claim claim_;
  Claim other_;
};

TEST_F(SqliteStoreMappingTest, CorruptedRowsFailWithTheirTexts) {
  struct Case {
    std::string edit;
    std::string read;
    std::string want;
  };
  // Edits without WHERE change every row of the table, so whichever row the read maps first fails.
  // The two edits with rowid = 1 change only the first row written. The Blob and derivation_depth
  // cases are plain column-type failures and carry the real index and column name instead of
  // kPrefix.
  const std::vector<Case> cases = {
      // claims
      {"UPDATE claims SET cardinality = 'functional'", "claims",
       kPrefix + "Mapping error: unknown cardinality value: functional"},
      {"UPDATE claims SET provenance_label = 'External'", "claims",
       kPrefix + "Mapping error: unknown provenance_label value: External"},
      {"UPDATE claims SET criticality = 'urgent'", "claims",
       kPrefix + "Mapping error: unknown criticality value: urgent"},
      {"UPDATE claims SET claim_id = 'not-a-uuid' WHERE rowid = 1", "claims",
       kPrefix + "claim_id UUID parse: " + uuid_detail("not-a-uuid")},
      {"UPDATE claims SET value = '{bad'", "claims",
       kPrefix + "value JSON parse: " + json_detail("{bad")},
      {"UPDATE claims SET nearest_external_anchor_id = 'zz'", "claims",
       kPrefix + "anchor UUID parse: " + uuid_detail("zz")},
      {"UPDATE claims SET tx_time = '2024-05-03'", "claims",
       kPrefix + "tx_time parse: " + time_detail("2024-05-03")},
      {"UPDATE claims SET valid_time_start = 'soon'", "claims",
       kPrefix + "valid_time_start parse: " + time_detail("soon")},
      {"UPDATE claims SET valid_time_end = '2024-05-03T10:00:00'", "claims",
       kPrefix + "valid_time_end parse: " + time_detail("2024-05-03T10:00:00")},
      {"UPDATE claims SET metadata = '{'", "claims",
       kPrefix + "metadata JSON parse: " + json_detail("{")},
      {"UPDATE claims SET value = X'22'", "claims",
       "SQLite error: Invalid column type Blob at index: 4, name: value"},
      {"UPDATE claims SET derivation_depth = 'deep'", "claims",
       "SQLite error: Invalid column type Text at index: 8, name: derivation_depth"},
      // ledger_entries, through both ledger reads
      {"UPDATE ledger_entries SET event_kind = 'Served'", "ledger",
       kPrefix + "Mapping error: unknown ledger event_kind value: Served"},
      {"UPDATE ledger_entries SET disposition = 'Committed'", "ledger_for_claims",
       kPrefix + "Mapping error: unknown disposition value: Committed"},
      {"UPDATE ledger_entries SET entry_id = 'e-1'", "ledger",
       kPrefix + "entry_id UUID: " + uuid_detail("e-1")},
      {"UPDATE ledger_entries SET rationale = '[1,'", "ledger_for_claims",
       kPrefix + "rationale JSON: " + json_detail("[1,")},
      {"UPDATE ledger_entries SET recorded_at = 'yesterday'", "ledger",
       kPrefix + "recorded_at parse: " + time_detail("yesterday")},
      {"UPDATE ledger_entries SET claim_id = 'c-1'", "ledger",
       kPrefix + "claim_id UUID: " + uuid_detail("c-1")},
      {"UPDATE ledger_entries SET claim_id = 'c-1'", "injected",
       kPrefix + "claim_id UUID: " + uuid_detail("c-1")},
      // claim_edges
      {"UPDATE claim_edges SET edge_kind = 'Derived'", "edges",
       kPrefix + "Mapping error: unknown edge_kind value: Derived"},
      {"UPDATE claim_edges SET edge_id = 'x'", "edges", kPrefix + "edge_id UUID: " + uuid_detail("x")},
      {"UPDATE claim_edges SET from_claim_id = 'x'", "edges",
       kPrefix + "from_claim UUID: " + uuid_detail("x")},
      {"UPDATE claim_edges SET to_claim_id = 'x'", "edges_from",
       kPrefix + "to_claim UUID: " + uuid_detail("x")},
      {"UPDATE claim_edges SET created_at = 'x'", "edges_from",
       kPrefix + "created_at parse: " + time_detail("x")},
      // validity_assertions, through both assertion reads
      {"UPDATE validity_assertions SET assertion_kind = 'Close'", "assertions",
       kPrefix + "Mapping error: unknown assertion_kind: Close"},
      {"UPDATE validity_assertions SET bound_at = NULL", "assertions",
       kPrefix + "bound_at is NULL for Bound assertion"},
      {"UPDATE validity_assertions SET reopen_at = NULL", "assertions_for_claims",
       kPrefix + "reopen_at is NULL for Reopen assertion"},
      {"UPDATE validity_assertions SET bound_at = 'x'", "assertions",
       kPrefix + "bound_at parse: " + time_detail("x")},
      {"UPDATE validity_assertions SET assertion_id = 'x' WHERE rowid = 1", "assertions_for_claims",
       kPrefix + "assertion_id UUID: " + uuid_detail("x")},
      {"UPDATE validity_assertions SET provenance_label = 'Recall'", "assertions",
       kPrefix + "Mapping error: unknown provenance_label value: Recall"},
      {"UPDATE validity_assertions SET asserted_at = 'x'", "assertions",
       kPrefix + "asserted_at parse: " + time_detail("x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit + " / " + c.read);
    // A savepoint per case lets each edit be undone before the next, so a case fails only on its
    // own column and never on a broken row left by an earlier case.
    exec_raw(db(), "SAVEPOINT edit");
    exec_raw(db(), c.edit);
    EXPECT_EQ(read_back(c.read), c.want);
    // ROLLBACK TO undoes the edit but leaves the savepoint open; RELEASE then removes it so the
    // next case starts with none pending.
    exec_raw(db(), "ROLLBACK TO edit");
    exec_raw(db(), "RELEASE edit");
  }
}

// Each text breaks derived_from differently: a number in the array, an object, a string that is no
// UUID, and cut-off JSON. Only the prefix is compared, because the detail differs per text.
TEST_F(SqliteStoreMappingTest, DerivedFromThatIsNotAUuidArrayFails) {
  for (const char* text : {"[1]", "{}", "[\"x\"]", "["}) {
    SCOPED_TRACE(text);
    // No savepoint here: each update overwrites the same column, so only the current text is in
    // place.
    exec_raw(db(), std::string("UPDATE claims SET derived_from = '") + text + "'");
    const std::string got = read_back("claims");
    // rfind from position 0 can match only at the start, so this checks that got begins with the
    // prefix.
    EXPECT_EQ(got.rfind(kPrefix + "derived_from JSON parse: ", 0), 0u) << got;
    // Requires some detail after the prefix, not the prefix alone.
    EXPECT_GT(got.size(), (kPrefix + "derived_from JSON parse: ").size()) << got;
  }
}

// Unrecognised granularity texts map to no granularity instead of an error. 'Month' counts as
// unknown, so the match is case-sensitive against the lowercase stored forms.
TEST_F(SqliteStoreMappingTest, UnknownGranularityTextsReadAsAbsent) {
  exec_raw(db(), "UPDATE claims SET valid_time_start_granularity = 'week', "
                 "valid_time_end_granularity = 'Month'");
  auto line = store_->load_subject_line(*read(), "a-1", "s", "p", std::nullopt);
  ASSERT_TRUE(line) << line.error().display();
  // Both claims carry the edited texts.
  ASSERT_EQ(line->size(), 2u);
  for (const auto& claim : *line) {
    EXPECT_EQ(claim.valid_time.start_granularity, std::nullopt);
    EXPECT_EQ(claim.valid_time.end_granularity, std::nullopt);
  }
  // Only the start changes: 'day' maps to Day, while the end keeps 'Month' and stays absent.
  exec_raw(db(), "UPDATE claims SET valid_time_start_granularity = 'day'");
  EXPECT_EQ(store_->load_subject_line(*read(), "a-1", "s", "p", std::nullopt).value()[0].valid_time.start_granularity,
            DateGranularity::Day);
}

// Integers written by hand into the confidence columns must read as floats, 1 as 1.0f and 0 as
// 0.0f, with no type error.
TEST_F(SqliteStoreMappingTest, IntegerInARealColumnIsWidened) {
  exec_raw(db(), "UPDATE claims SET value_confidence = 1, valid_time_confidence = 0");
  auto line = store_->load_subject_line(*read(), "a-1", "s", "p", std::nullopt);
  ASSERT_TRUE(line) << line.error().display();
  EXPECT_EQ(line->at(0).confidence.value_confidence, 1.0f);
  EXPECT_EQ(line->at(0).valid_time.valid_time_confidence, 0.0f);
}

}  // namespace
}  // namespace vostrel

namespace vostrel {
namespace {

using namespace sqlite_testing;

// Rationales that repeat, drop to none, change and come back must each read back exactly as
// written, whatever the entry before held.
TEST_F(StoreTest, RepeatedAndChangingRationalesReadBackAsWritten) {
  const Claim claim = make_claim("a-2", "s", "p", at(0));
  const std::vector<std::optional<Json>> rationales = {
      Json{{"route", "cheap_path"}}, Json{{"route", "cheap_path"}}, std::nullopt,
      Json{{"route", "cheap_path"}}, Json{{"reason", "x"}, {"route", "heavy_path"}},
      Json{{"route", "cheap_path"}}};
  // Entry i is recorded at at(i + 1), so ledger order matches the vector's order.
  write([&](PortTxn& txn) {
    append(txn, claim);
    for (std::size_t i = 0; i < rationales.size(); ++i) {
      LedgerEntry entry = make_entry(claim, at(static_cast<int>(i) + 1), Disposition::CommittedCheap,
                                     LedgerEventKind::ClaimCommitted);
      entry.rationale = rationales[i];
      append(txn, entry);
    }
  });
  // Twice: the second read starts where the first left off.
  for (int round = 0; round < 2; ++round) {
    auto entries = store_->load_ledger(*read(), "a-2", std::nullopt, 100);
    ASSERT_TRUE(entries) << entries.error().display();
    ASSERT_EQ(entries->size(), rationales.size());
    for (std::size_t i = 0; i < rationales.size(); ++i) {
      SCOPED_TRACE(i);
      // A missing rationale must come back as nullopt, not as an empty object, and each present
      // one must come back with all its keys.
      EXPECT_EQ((*entries)[i].rationale, rationales[i]);
    }
  }
}

}  // namespace
}  // namespace vostrel
