/*
 * Exercises SqlitePendingStore against a real SQLite store through the StoreTest fixture: pending
 * adjudication rows are inserted, read back, listed and moved through their statuses, both inside
 * and outside transactions. make_row builds a full row whose request payload carries a non-trivial
 * challenger, so a round trip also tests the JSON mapping. Corrupted columns are edited inside
 * savepoints and rolled back, so each bad value is checked on its own. The orphan tests append
 * claims and ledger entries, then compare list_queued_orphan_claims with the rows that have no
 * pending adjudication. A progress handler interrupts that listing halfway through to test how a
 * failure in the middle of a read is reported.
 */
#include "sqlite/pending_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <climits>

#include "sqlite/queries.h"
#include "sqlite_fixtures.h"
#include "types/belief.h"
#include "types/forms.h"

namespace vostrel {
namespace {

using namespace sqlite_testing;
using Rows = std::vector<PendingAdjudicationRow>;

// Every corrupted-column failure starts with this text, and then the column name and the parser's
// own message follow it.
const std::string kPrefix = "SQLite error: Invalid column type Text at index: 0, name: ";

// Wraps the incumbent as a belief and the challenger as the challenging claim, on the challenger's
// subject line, with a fixed High criticality and an ExternalContradiction reason.
AdjudicationRequest request_for(const Claim& incumbent, const Claim& challenger) {
  return AdjudicationRequest{challenger.subject_line(), claim_to_belief(incumbent), challenger,
                             Criticality::High, OverturnReason::ExternalContradiction};
}

// Makes a fresh random handle_id and fresh claim refs on each call, so rows made with the same
// arguments never collide on the unique handle_id.
PendingAdjudicationRow make_row(const AgentId& agent, Timestamp queued,
                                std::optional<Timestamp> expires, std::string status = "pending") {
  Claim incumbent = make_claim(agent, "alice", "city", at(0), Json("Paris"));
  Claim challenger = make_claim(agent, "alice", "city", at(1), Json::parse(R"({"to":"Lyon","n":2})"));
  // The challenger gets a start 50 seconds before at(0) with month granularity, and its value is a
  // JSON object, so the payload round trip covers fields beyond the defaults.
  challenger.valid_time.start = at(-50);
  challenger.valid_time.start_granularity = DateGranularity::Month;
  PendingAdjudicationRow row;
  row.handle_id = Uuid::new_random();
  row.agent_id = agent;
  row.subject = "alice";
  row.predicate = "city";
  row.challenger_claim_ref = challenger.claim_ref;
  row.incumbent_claim_ref = incumbent.claim_ref;
  row.request_payload = request_for(incumbent, challenger);
  row.queued_at = queued;
  row.expires_at = expires;
  row.status = std::move(status);
  return row;
}

// Keeps the handles in the order the store returned them, so that a comparison checks the listing
// order too.
std::vector<Uuid> handles(const Rows& rows) {
  std::vector<Uuid> out;
  for (const auto& r : rows) out.push_back(r.handle_id);
  return out;
}

class SqlitePendingStoreTest : public StoreTest {
 protected:
  // An ASSERT here returns only from this helper, but it still marks the calling test as failed.
  void insert(const PendingAdjudicationRow& row) {
    auto r = pending_write(&SqlitePendingStore::insert_pending, row);
    ASSERT_TRUE(r) << r.error().display();
  }
};

TEST_F(SqlitePendingStoreTest, RowsRoundTripInTheirStoredForm) {
  // at(0, 250000000) adds 250 ms, which the store writes as .250, while the whole-second at(1) and
  // at(3600) are written with no fraction.
  const auto expiring = make_row("a-1", at(0, 250000000), at(3600));
  const auto forever = make_row("a-1", at(1), std::nullopt);
  insert(expiring);
  insert(forever);

  EXPECT_EQ(pending_->get_pending(*read(), expiring.handle_id).value(), expiring);
  EXPECT_EQ(pending_->get_pending(*read(), forever.handle_id).value(), forever);
  // An unknown handle is a successful lookup that returns no row, not an error.
  EXPECT_EQ(pending_->get_pending(*read(), Uuid::new_random()).value(), std::nullopt);

  // Reads the stored text directly. NULL expiry is shown as the literal NULL through ifnull, and
  // the payload is stored exactly as to_json_text renders it.
  EXPECT_EQ(query_raw(db(), "SELECT handle_id, challenger_claim_ref, incumbent_claim_ref, "
                            "request_payload, queued_at, ifnull(expires_at, 'NULL'), status FROM "
                            "pending_adjudications ORDER BY queued_at"),
            (std::vector<std::vector<std::string>>{
                {expiring.handle_id.to_string(), expiring.challenger_claim_ref.to_string(),
                 expiring.incumbent_claim_ref.to_string(), to_json_text(expiring.request_payload),
                 "2024-05-03T10:00:00.250+00:00", "2024-05-03T11:00:00+00:00", "pending"},
                {forever.handle_id.to_string(), forever.challenger_claim_ref.to_string(),
                 forever.incumbent_claim_ref.to_string(), to_json_text(forever.request_payload),
                 "2024-05-03T10:00:01+00:00", "NULL", "pending"}}));

  // Inserting the same handle_id again fails on the table's UNIQUE constraint, and the error is
  // reported as a Sqlite error.
  auto duplicate = pending_write(&SqlitePendingStore::insert_pending, expiring);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(store_error(duplicate).kind(), SqliteStoreError::Kind::Sqlite);
  EXPECT_EQ(duplicate.error().display(),
            "SQLite error: UNIQUE constraint failed: pending_adjudications.handle_id");
}

TEST_F(SqlitePendingStoreTest, StatusLifeCycle) {
  const auto late = make_row("a-2", at(30), std::nullopt);
  const auto early = make_row("a-1", at(10), std::nullopt);
  const auto middle = make_row("a-1", at(20), std::nullopt);
  // This row is inserted already resolved, and the earliest queued_at does not bring it into the
  // pending lists.
  const auto born_resolved = make_row("a-1", at(5), std::nullopt, "resolved");
  for (const auto& r : {late, early, middle, born_resolved}) insert(r);

  using Handles = std::vector<Uuid>;
  // Only rows whose status is pending are listed, in ascending queued_at order (10, 20, 30),
  // whatever order they were inserted in.
  EXPECT_EQ(handles(pending_->list_pending(*read(), std::nullopt).value()),
            (Handles{early.handle_id, middle.handle_id, late.handle_id}));
  EXPECT_EQ(handles(pending_->list_pending(*read(), AgentId("a-1")).value()),
            (Handles{early.handle_id, middle.handle_id}));
  // The agent filter is an exact, case-sensitive match, so A-1 finds none of the a-1 rows.
  EXPECT_TRUE(pending_->list_pending(*read(), AgentId("A-1")).value().empty());

  ASSERT_TRUE(pending_write(&SqlitePendingStore::mark_resolved, early.handle_id));
  ASSERT_TRUE(pending_write(&SqlitePendingStore::mark_expired, late.handle_id));
  // An unknown handle: no error, no change.
  ASSERT_TRUE(pending_write(&SqlitePendingStore::mark_expired, Uuid::new_random()));
  ASSERT_TRUE(pending_write(&SqlitePendingStore::mark_resolved, Uuid::new_random()));

  EXPECT_EQ(handles(pending_->list_pending(*read(), std::nullopt).value()),
            Handles{middle.handle_id});
  EXPECT_EQ(pending_->get_pending(*read(), early.handle_id).value()->status, "resolved");
  EXPECT_EQ(pending_->get_pending(*read(), late.handle_id).value()->status, "expired");
  EXPECT_EQ(pending_->get_pending(*read(), born_resolved.handle_id).value()->status, "resolved");

  // Nothing stops a later change of mind.
  ASSERT_TRUE(pending_write(&SqlitePendingStore::mark_expired, early.handle_id));
  EXPECT_EQ(pending_->get_pending(*read(), early.handle_id).value()->status, "expired");
  // Status changes never delete a row, so all four inserted rows remain.
  EXPECT_EQ(column_raw(db(), "SELECT count(*) FROM pending_adjudications"),
            std::vector<std::string>{"4"});
}

TEST_F(SqlitePendingStoreTest, RowsChangeWithTheTransactionTheyAreWrittenIn) {
  const auto kept = make_row("a-1", at(0), std::nullopt);
  insert(kept);
  const auto dropped = make_row("a-1", at(1), std::nullopt);
  // Every write below goes through this transaction, so it sees its own changes and nothing
  // reaches other readers until it commits.
  auto txn = store_->begin_atomic("a-1");
  ASSERT_TRUE(txn);
  ASSERT_TRUE(pending_->insert_pending(**txn, dropped));
  ASSERT_TRUE(pending_->mark_resolved(**txn, kept.handle_id));
  // The transaction reads its own changes.
  EXPECT_EQ(handles(pending_->list_pending(**txn, std::nullopt).value()),
            std::vector<Uuid>{dropped.handle_id});
  ASSERT_TRUE(store_->rollback(std::move(*txn)));

  // After the rollback, both the insert and the status change are gone.
  EXPECT_EQ(pending_->get_pending(*read(), dropped.handle_id).value(), std::nullopt);
  EXPECT_EQ(pending_->get_pending(*read(), kept.handle_id).value()->status, "pending");
}

TEST_F(SqlitePendingStoreTest, ListExpiredIncludesTheBoundaryAndSkipsNeverExpiring) {
  const auto at10 = make_row("a-1", at(0), at(10));
  const auto at5 = make_row("a-2", at(1), at(5));
  const auto never = make_row("a-1", at(2), std::nullopt);
  const auto at20 = make_row("a-1", at(3), at(20));
  // This row's expiry at(1) is already past, but its resolved status keeps it out of every expired
  // listing.
  const auto resolved = make_row("a-1", at(4), at(1), "resolved");
  for (const auto& r : {at10, at5, never, at20, resolved}) insert(r);

  using Handles = std::vector<Uuid>;
  // The comparison is inclusive: expires_at equal to at(10) counts as expired, and the result is
  // ordered by expiry (5 before 10) even though at10 was queued first.
  EXPECT_EQ(handles(pending_->list_expired(*read(), at(10)).value()), (Handles{at5.handle_id, at10.handle_id}));
  EXPECT_EQ(handles(pending_->list_expired(*read(), at(10, 1)).value()), (Handles{at5.handle_id, at10.handle_id}));
  // At at(4), no pending row has expired yet, because the earliest pending expiry is at(5).
  EXPECT_EQ(handles(pending_->list_expired(*read(), at(4)).value()), Handles{});
  // Far in the future, every pending row with an expiry is listed, while the row with no expiry
  // (never) is still left out.
  EXPECT_EQ(handles(pending_->list_expired(*read(), at(100000)).value()),
            (Handles{at5.handle_id, at10.handle_id, at20.handle_id}));
}

TEST_F(SqlitePendingStoreTest, CorruptedRowsFailWithTheirTexts) {
  insert(make_row("a-1", at(0), at(10)));
  struct Case {
    std::string edit;
    std::string want;
  };
  // Each edit breaks one column of the single row. The expected text is built from the same parser
  // the store uses, so the test does not depend on that parser's exact wording.
  const Case cases[] = {
      {"handle_id = 'h'", kPrefix + "handle_id UUID: " + Uuid::parse("h").error()},
      {"challenger_claim_ref = 'c'", kPrefix + "challenger_claim_ref UUID: " + Uuid::parse("c").error()},
      {"incumbent_claim_ref = 'i'", kPrefix + "incumbent_claim_ref UUID: " + Uuid::parse("i").error()},
      {"request_payload = '{}'",
       kPrefix + "request_payload JSON: " + adjudication_request_from_json_text("{}").error()},
      {"request_payload = 'null'",
       kPrefix + "request_payload JSON: " + adjudication_request_from_json_text("null").error()},
      {"queued_at = 'q'", kPrefix + "queued_at parse: " + Timestamp::parse_rfc3339("q").error()},
      {"expires_at = 'e'", kPrefix + "expires_at parse: " + Timestamp::parse_rfc3339("e").error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    // The savepoint lets each edit be undone before the next case, so only one column is bad at a
    // time.
    exec_raw(db(), "SAVEPOINT edit");
    exec_raw(db(), "UPDATE pending_adjudications SET " + c.edit);
    // Listing fails on the corrupted row instead of skipping it, and the error names the column
    // that failed.
    EXPECT_EQ(error_text(pending_->list_pending(*read(), std::nullopt)), c.want);
    exec_raw(db(), "ROLLBACK TO edit");
    exec_raw(db(), "RELEASE edit");
  }
}

// ---- orphaned queued claims

class SqliteOrphanTest : public SqlitePendingStoreTest {
 protected:
  // Every claim uses predicate city and at(0), so claims differ only by agent, subject and the
  // ledger entries appended for them.
  Claim claim(const AgentId& agent, const std::string& subject) {
    return make_claim(agent, subject, "city", at(0));
  }

  // Sorted by challenger ref, so the comparison does not depend on the order the store lists rows
  // in. If the listing fails, the failure is recorded and an empty list is returned.
  std::vector<OrphanedQueuedClaim> orphans() {
    auto listed = pending_->list_queued_orphan_claims(*read());
    EXPECT_TRUE(listed) << listed.error().display();
    if (!listed) return {};
    auto out = *listed;
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return a.challenger_claim_ref < b.challenger_claim_ref;
    });
    return out;
  }

  // Replaces the row's challenger ref with the given claim's ref, so the row points at that claim
  // under the agent passed in.
  void pending_row_for(const Claim& challenger, const AgentId& agent, const std::string& status) {
    auto row = make_row(agent, at(0), std::nullopt, status);
    row.challenger_claim_ref = challenger.claim_ref;
    insert(row);
  }
};

TEST_F(SqliteOrphanTest, ListsQueuedClaimsWithoutAPendingRow) {
  using D = Disposition;
  // The a-1/alice claims cover each case. The cheap claims are candidates for incumbent. bare,
  // only_resolved and tied should be listed. with_pending has a pending row and moved_on was
  // contested after it was queued, so neither should be listed.
  const Claim old_cheap = claim("a-1", "alice"), new_cheap = claim("a-1", "alice"),
              superseded = claim("a-1", "alice"), bare = claim("a-1", "alice"),
              with_pending = claim("a-1", "alice"), only_resolved = claim("a-1", "alice"),
              moved_on = claim("a-1", "alice"), tied = claim("a-1", "alice"),
              lonely = claim("a-1", "bob"), other_agent = claim("a-2", "alice");
  // Appends the claims and their ledger entries in one transaction of the fixture's default agent;
  // a-2 writes in its own transaction below.
  write([&](PortTxn& txn) {
    for (const auto& c : {old_cheap, new_cheap, superseded, bare, with_pending, only_resolved,
                          moved_on, tied, lonely})
      append(txn, c);
    append(txn, make_entry(old_cheap, at(1)));
    append(txn, make_entry(new_cheap, at(3)));
    append(txn, make_entry(superseded, at(4)));  // the most recent cheap entry ...
    append(txn, make_entry(superseded, at(6), D::Superseded));  // ... but not its latest
    append(txn, make_entry(bare, at(5), D::QueuedForAdjudication));
    append(txn, make_entry(with_pending, at(5), D::QueuedForAdjudication));
    append(txn, make_entry(only_resolved, at(5), D::QueuedForAdjudication));
    append(txn, make_entry(moved_on, at(5), D::QueuedForAdjudication));
    append(txn, make_entry(moved_on, at(6), D::Contested));
    // Both of tied's entries share time 7. The queued entry is written second, and the claim is
    // expected to be listed, so the later-written entry is taken as its latest.
    append(txn, make_entry(tied, at(7), D::Contested));
    append(txn, make_entry(tied, at(7), D::QueuedForAdjudication));
    append(txn, make_entry(lonely, at(1), D::QueuedForAdjudication));
  });
  write([&](PortTxn& txn) {
    append(txn, other_agent);
    append(txn, make_entry(other_agent, at(1), D::QueuedForAdjudication));
  }, "a-2");
  pending_row_for(with_pending, "a-1", "pending");
  pending_row_for(only_resolved, "a-1", "resolved");
  pending_row_for(other_agent, "a-1", "pending");  // another agent's row does not count

  // The incumbent is new_cheap (time 3), because superseded's latest entry is no longer cheap. bob
  // and a-2 have no cheap claim for their subject line, so they get no incumbent.
  std::vector<OrphanedQueuedClaim> want = {
      {"a-1", "alice", "city", bare.claim_ref, new_cheap.claim_ref},
      {"a-1", "alice", "city", only_resolved.claim_ref, new_cheap.claim_ref},
      {"a-1", "alice", "city", tied.claim_ref, new_cheap.claim_ref},
      {"a-1", "bob", "city", lonely.claim_ref, std::nullopt},
      {"a-2", "alice", "city", other_agent.claim_ref, std::nullopt},
  };
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    return a.challenger_claim_ref < b.challenger_claim_ref;
  });
  EXPECT_EQ(orphans(), want);
}

TEST_F(SqliteOrphanTest, IncumbentAmongEqualTimesMatchesThePlainStatement) {
  const Claim queued = claim("a-1", "alice");
  std::vector<Claim> cheap;
  for (int i = 0; i < 4; ++i) cheap.push_back(claim("a-1", "alice"));
  write([&](PortTxn& txn) {
    append(txn, queued);
    for (const auto& c : cheap) append(txn, c);
    // Three cheap entries share time 3 and are written in the order 2, 0, 3. cheap[1] at time 2 is
    // older and can never win.
    append(txn, make_entry(cheap[2], at(3)));
    append(txn, make_entry(cheap[0], at(3)));
    append(txn, make_entry(cheap[3], at(3)));
    append(txn, make_entry(cheap[1], at(2)));
    append(txn, make_entry(queued, at(4), Disposition::QueuedForAdjudication));
  });
  const auto listed = orphans();
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_TRUE(listed[0].incumbent_claim_ref.has_value());

  // Both ledger indexes are dropped so that the plain statement's handling of ties cannot follow
  // an index order.
  exec_raw(db(), "DROP INDEX idx_ledger_agent_kind_claim; DROP INDEX idx_ledger_agent_claim;");
  const auto plain = column_raw(
      db(),
      "SELECT l.claim_id FROM ledger_entries l JOIN claims c ON c.claim_id = l.claim_id AND "
      "c.agent_id = l.agent_id WHERE l.agent_id = 'a-1' AND c.subject = 'alice' AND c.predicate "
      "= 'city' AND l.disposition = 'CommittedCheap' AND l.recorded_at = ( SELECT "
      "MAX(l2.recorded_at) FROM ledger_entries l2 WHERE l2.claim_id = l.claim_id AND l2.agent_id "
      "= l.agent_id ) ORDER BY l.recorded_at DESC LIMIT 1");
  // The store's choice among the tied entries must be the same claim the plain statement picks.
  EXPECT_EQ(plain, std::vector<std::string>{listed[0].incumbent_claim_ref->to_string()});
  // The earliest-written of the entries at the greatest time.
  EXPECT_EQ(*listed[0].incumbent_claim_ref, cheap[2].claim_ref);
}

TEST_F(SqliteOrphanTest, UnreadableRowsAreSkippedAndBadIdentifiersFail) {
  const Claim blob_subject = claim("a-1", "alice"), fine = claim("a-1", "bob");
  write([&](PortTxn& txn) {
    for (const auto& c : {blob_subject, fine}) {
      append(txn, c);
      append(txn, make_entry(c, at(1), Disposition::QueuedForAdjudication));
    }
  });
  // Setting the subject to a blob makes this row unreadable as text, and the listing skips it
  // instead of failing.
  exec_raw(db(), "UPDATE claims SET subject = X'616c696365' WHERE claim_id = '" +
                     blob_subject.claim_ref.to_string() + "'");
  const auto listed = orphans();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].challenger_claim_ref, fine.claim_ref);

  exec_raw(db(), "PRAGMA foreign_keys = OFF");
  exec_raw(db(), "SAVEPOINT edit");
  // q-1 is not a UUID, so mapping the queued claim's id fails and the whole listing fails as a
  // Mapping error.
  exec_raw(db(), "UPDATE claims SET claim_id = 'q-1' WHERE claim_id = '" + fine.claim_ref.to_string() + "'");
  exec_raw(db(), "UPDATE ledger_entries SET claim_id = 'q-1' WHERE claim_id = '" + fine.claim_ref.to_string() + "'");
  EXPECT_EQ(error_text(pending_->list_queued_orphan_claims(*read())),
            "Mapping error: challenger_claim_ref UUID: " + Uuid::parse("q-1").error());
  exec_raw(db(), "ROLLBACK TO edit");
  exec_raw(db(), "RELEASE edit");

  const Claim cheap = claim("a-1", "bob");
  // A cheap entry for bob makes this claim the incumbent of fine, which is still queued at time 1.
  write([&](PortTxn& txn) {
    append(txn, cheap);
    append(txn, make_entry(cheap, at(0)));
  });
  // Only the incumbent's id is broken here, so the error names incumbent_claim_ref instead of
  // challenger_claim_ref.
  exec_raw(db(), "UPDATE claims SET claim_id = 'i-1' WHERE claim_id = '" + cheap.claim_ref.to_string() + "'");
  exec_raw(db(), "UPDATE ledger_entries SET claim_id = 'i-1' WHERE claim_id = '" + cheap.claim_ref.to_string() + "'");
  EXPECT_EQ(error_text(pending_->list_queued_orphan_claims(*read())),
            "Mapping error: incumbent_claim_ref UUID: " + Uuid::parse("i-1").error());
}

// Counts virtual machine steps and interrupts the one statement running when
// the count passes the limit; later statements run undisturbed.
struct StepBudget {
  // The number of progress callbacks counted since the last reset.
  long steps = 0;
  // LONG_MAX works as no limit while the full read is being measured.
  long limit = LONG_MAX;
  // Returning nonzero stops the statement that is running and makes it fail with SQLITE_INTERRUPT.
  // With limit 3, the calls return 0 while steps goes from 0 to 3, and the fourth call (steps 3
  // before the increment) returns 1.
  static int tick(void* self) {
    auto* budget = static_cast<StepBudget*>(self);
    // The step after the limit; written so that the unset limit cannot overflow.
    return ++budget->steps - 1 == budget->limit ? 1 : 0;
  }
};

TEST_F(SqliteOrphanTest, FailureWhileReadingTheQueuedClaimsIsReported) {
  write([&](PortTxn& txn) {
    // Forty queued claims with no pending rows, so the listing has to step through many rows and
    // can be stopped in the middle.
    for (int i = 0; i < 40; ++i) {
      const Claim c = claim("a-1", "s" + std::to_string(i));
      append(txn, c);
      append(txn, make_entry(c, at(i), Disposition::QueuedForAdjudication));
    }
  });
  ASSERT_EQ(orphans().size(), 40u);

  // Measure what reading the queued claims alone takes, then let the store's
  // listing fail halfway through it.
  StepBudget budget;
  // An interval of 1 calls the handler at nearly every virtual machine instruction, which gives a
  // fine-grained step count.
  sqlite3_progress_handler(db(), 1, &StepBudget::tick, &budget);
  const auto rows = query_raw(db(), queries::kListOrphanedQueuedClaims);
  ASSERT_EQ(rows.size(), 40u);
  // Half the measured count: if the plain read took 1000 steps, the store's listing is interrupted
  // at step 501.
  budget.limit = budget.steps / 2;
  budget.steps = 0;

  auto listed = pending_->list_queued_orphan_claims(*read());
  // The handler is removed before any check, so the orphans() call at the end runs without being
  // interrupted.
  sqlite3_progress_handler(db(), 0, nullptr, nullptr);
  ASSERT_FALSE(listed) << "listed " << listed->size() << " of 40";
  // The interrupt surfaces as the store's Sqlite error carrying SQLITE_INTERRUPT, and not as a
  // shorter list of results.
  EXPECT_EQ(store_error(listed).sqlite_error()->code, SQLITE_INTERRUPT);
  EXPECT_EQ(listed.error().display(), "SQLite error: interrupted");
  // Interrupting one statement leaves the connection usable, and a later listing returns all 40
  // claims again.
  EXPECT_EQ(orphans().size(), 40u);  // the store is fine afterwards
}

}  // namespace
}  // namespace vostrel
