// The one write transaction of a store: begin, commit, rollback, and what
// is left when any of them fails.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "sqlite/store.h"
#include "sqlite/txn.h"
#include "sqlite_fixtures.h"

namespace vostrel {
namespace {

using namespace sqlite_testing;

// Exact text that every refused begin_atomic must display, whichever thread makes the call.
constexpr const char* kTxnOpenText =
    "a transaction is already open on this store; commit or rollback before beginning a new one";

class SqliteStoreTxnTest : public StoreTest {
 protected:
  // Loads the line for agent "a-1" with "s" and "p" through read() instead of an open transaction,
  // so the tests use it to check what is visible outside one. A failed load is recorded as a test
  // failure and counts as 0.
  std::size_t line_size() {
    auto line = store_->load_subject_line(*read(), "a-1", "s", "p", std::nullopt);
    EXPECT_TRUE(line) << line.error().display();
    return line ? line->size() : 0;
  }

  // The raw handle of an open transaction's connection.
  static sqlite3* txn_db(TxnPtr& txn) {
    // The dynamic_cast to a reference throws std::bad_cast for any PortTxn that is not a
    // SqliteTxn. The handle lets a test run SQL on the transaction's own connection that the store
    // never issues.
    return dynamic_cast<SqliteTxn&>(*txn).connection().handle();
  }

  // The write connection is back in the set and outside any transaction.
  void expect_writer_idle() {
    // A lease that succeeds and shows no open transaction means the last user both handed the
    // connection back and ended its transaction.
    auto lease = store_->connections()->lease_writer();
    ASSERT_TRUE(lease) << lease.error().display();
    EXPECT_FALSE(lease->connection().in_transaction());
  }
};

// The first transaction holds the writer, so a second begin_atomic fails with TxnAlreadyOpen, even
// for another agent. The first transaction can still append and commit, leaving one claim visible.
TEST_F(SqliteStoreTxnTest, SecondBeginFailsAndTheFirstStaysUsable) {
  auto first = store_->begin_atomic("a-1");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->agent_id(), "a-1");
  auto second = store_->begin_atomic("a-2");
  ASSERT_FALSE(second);
  EXPECT_EQ(store_error(second).kind(), SqliteStoreError::Kind::TxnAlreadyOpen);
  EXPECT_EQ(second.error().display(), kTxnOpenText);
  // Also from another thread: it fails instead of waiting for the writer.
  std::string from_thread;
  // The thread is joined at once. If begin_atomic waited for the writer, this join would never
  // return, because the first transaction is only committed afterwards.
  std::thread([&] { from_thread = error_text(store_->begin_atomic("a-3")); }).join();
  EXPECT_EQ(from_thread, kTxnOpenText);

  append(**first, make_claim("a-1", "s", "p", at(0)));
  ASSERT_TRUE(store_->commit(std::move(*first)));
  EXPECT_EQ(line_size(), 1u);
}

// "kept" is committed before the transaction and "added" exists only inside it. Reads given the
// transaction see both claims and the one ledger entry. After rollback, a fresh read counts only
// "kept".
TEST_F(SqliteStoreTxnTest, ReadsThroughTheTransactionSeeItsOwnAppends) {
  const Claim kept = make_claim("a-1", "s", "p", at(0));
  write([&](PortTxn& txn) { append(txn, kept); });
  const Claim added = make_claim("a-1", "s", "p", at(1));
  auto txn = store_->begin_atomic("a-1");
  ASSERT_TRUE(txn);
  append(**txn, added);
  append(**txn, make_entry(added, at(1)));

  auto line = store_->load_subject_line(**txn, "a-1", "s", "p", std::nullopt);
  ASSERT_TRUE(line) << line.error().display();
  EXPECT_EQ(line->size(), 2u);
  auto known = store_->known_claims(**txn, "a-1", {added.claim_ref, kept.claim_ref});
  ASSERT_TRUE(known) << known.error().display();
  EXPECT_EQ(known->size(), 2u);
  EXPECT_EQ(store_->load_ledger(**txn, "a-1", std::nullopt, 10).value().size(), 1u);
  EXPECT_TRUE(pending_->list_pending(**txn, std::nullopt).value().empty());

  ASSERT_TRUE(store_->rollback(std::move(*txn)));
  EXPECT_EQ(line_size(), 1u);
}

// The rolled-back claim leaves the count at 0. The next begin_atomic succeeding shows that
// rollback freed the writer. The committed claim and its entry then give one claim and one ledger
// entry.
TEST_F(SqliteStoreTxnTest, CommitPublishesAndRollbackDiscards) {
  auto rolled = store_->begin_atomic("a-1");
  ASSERT_TRUE(rolled);
  append(**rolled, make_claim("a-1", "s", "p", at(0)));
  ASSERT_TRUE(store_->rollback(std::move(*rolled)));
  EXPECT_EQ(line_size(), 0u);

  auto committed = store_->begin_atomic("a-1");
  ASSERT_TRUE(committed);
  const Claim c = make_claim("a-1", "s", "p", at(1));
  append(**committed, c);
  append(**committed, make_entry(c, at(1)));
  ASSERT_TRUE(store_->commit(std::move(*committed)));
  EXPECT_EQ(line_size(), 1u);
  EXPECT_EQ(store_->load_ledger(*read(), "a-1", std::nullopt, 10).value().size(), 1u);
}

// Dropping the TxnPtr without commit or rollback must end the transaction. The writer comes back
// idle and the claim at(1) is gone, so the count stays 1. A later write makes it 2.
TEST_F(SqliteStoreTxnTest, DiscardedTransactionRollsBackAndReturnsTheConnection) {
  write([&](PortTxn& txn) { append(txn, make_claim("a-1", "s", "p", at(0))); });
  {
    auto txn = store_->begin_atomic("a-1");
    ASSERT_TRUE(txn);
    append(**txn, make_claim("a-1", "s", "p", at(1)));
  }  // dropped without commit or rollback
  expect_writer_idle();
  // The in-memory database is still the same one: the committed claim is there.
  EXPECT_EQ(line_size(), 1u);
  write([&](PortTxn& txn) { append(txn, make_claim("a-1", "s", "p", at(2))); });
  EXPECT_EQ(line_size(), 2u);
}

TEST_F(SqliteStoreTxnTest, RefusedCommitRollsBackAndTheStoreStaysUsable) {
  const Claim kept = make_claim("a-1", "s", "p", at(0));
  write([&](PortTxn& txn) { append(txn, kept); });

  auto txn = store_->begin_atomic("a-1");
  ASSERT_TRUE(txn);
  // With the foreign key check deferred to COMMIT, the dangling entry is only
  // refused there.
  exec_raw(txn_db(*txn), "PRAGMA defer_foreign_keys = ON");
  // The entry at(2) refers to a claim that was never appended, so COMMIT fails. The claim at(1)
  // appended before it must vanish along with it.
  append(**txn, make_claim("a-1", "s", "p", at(1)));
  append(**txn, make_entry(make_claim("a-1", "s", "p", at(2)), at(2)));
  // commit takes the TxnPtr by move even when it fails, so the caller cannot roll back afterwards.
  // The store itself has to leave the writer idle.
  auto committed = store_->commit(std::move(*txn));
  ASSERT_FALSE(committed);
  EXPECT_EQ(store_error(committed).kind(), SqliteStoreError::Kind::Sqlite);
  EXPECT_EQ(committed.error().display(), "SQLite error: FOREIGN KEY constraint failed");

  // Nothing of the refused unit was written, the earlier data is intact, and
  // new transactions work.
  expect_writer_idle();
  // Only "kept" remains and the ledger is empty. The next write brings the count to 2, which
  // proves the writer is usable again.
  EXPECT_EQ(line_size(), 1u);
  EXPECT_TRUE(store_->load_ledger(*read(), "a-1", std::nullopt, 10).value().empty());
  write([&](PortTxn& txn) { append(txn, make_claim("a-1", "s", "p", at(3))); });
  EXPECT_EQ(line_size(), 2u);
}

// Each case ends the transaction with a raw ROLLBACK, so the store's own COMMIT or ROLLBACK
// statement fails with SQLite's message. The writer must still be handed back.
TEST_F(SqliteStoreTxnTest, FailedCommitOrRollbackStatementReturnsTheConnection) {
  struct Case {
    const char* name;
    bool commit;
    const char* want;
  };
  const Case cases[] = {
      {"commit", true, "SQLite error: cannot commit - no transaction is active"},
      {"rollback", false, "SQLite error: cannot rollback - no transaction is active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto txn = store_->begin_atomic("a-1");
    ASSERT_TRUE(txn);
    // Someone ended the transaction behind the store's back.
    exec_raw(txn_db(*txn), "ROLLBACK");
    auto done = c.commit ? store_->commit(std::move(*txn)) : store_->rollback(std::move(*txn));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().display(), c.want);
    EXPECT_EQ(line_size(), 0u);
    // A begin that succeeds proves the failed statement still released the writer. It is rolled
    // back at once so the next case starts from an empty store.
    auto next = store_->begin_atomic("a-1");
    ASSERT_TRUE(next) << next.error().display();
    ASSERT_TRUE(store_->rollback(std::move(*next)));
  }
}

TEST_F(SqliteStoreTxnTest, FailedBeginLeavesTheConnectionOutsideATransaction) {
  write([&](PortTxn& txn) { append(txn, make_claim("a-1", "s", "p", at(0))); });
  // A transaction opened on the connection by someone else makes BEGIN fail.
  exec_raw(db(), "BEGIN");
  auto txn = store_->begin_atomic("a-1");
  ASSERT_FALSE(txn);
  EXPECT_EQ(store_error(txn).kind(), SqliteStoreError::Kind::Sqlite);
  EXPECT_EQ(txn.error().display(),
            "SQLite error: cannot start a transaction within a transaction");

  // The stray BEGIN was not the store's own, yet the writer must come back outside any
  // transaction, with the claim committed earlier still counted.
  expect_writer_idle();
  EXPECT_EQ(line_size(), 1u);
  write([&](PortTxn& txn) { append(txn, make_claim("a-1", "s", "p", at(1))); });
  EXPECT_EQ(line_size(), 2u);
}

// PortTxn objects this store did not create are refused with std::logic_error on append, commit
// and load. One comes from a local test type, the other from a store on another in-memory
// database. The count of 0 shows the refused append wrote nothing.
TEST_F(SqliteStoreTxnTest, ConsumedOrForeignTransactionIsAProgrammingError) {
  struct OtherTxn final : PortTxn {
    AgentId agent = "a-1";
    const AgentId& agent_id() const override { return agent; }
  };
  OtherTxn other;
  EXPECT_THROW((void)store_->append_claim(other, make_claim("a-1", "s", "p", at(0))),
               std::logic_error);
  EXPECT_THROW((void)store_->commit(std::make_unique<OtherTxn>()), std::logic_error);
  EXPECT_THROW((void)store_->load_ledger(other, "a-1", std::nullopt, 1), std::logic_error);

  // A session of another database is no session of this store.
  auto connection = Connection::open_in_memory();
  ASSERT_TRUE(connection);
  SqlitePersistenceStore elsewhere(std::move(*connection));
  EXPECT_THROW((void)store_->load_ledger(*elsewhere.begin_read().value(), "a-1", std::nullopt, 1),
               std::logic_error);
  EXPECT_EQ(line_size(), 0u);
}

}  // namespace
}  // namespace vostrel
