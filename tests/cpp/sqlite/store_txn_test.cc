// The one write transaction of a store and what it does to every other call.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "sqlite/store.h"
#include "sqlite/txn.h"
#include "sqlite_fixtures.h"

namespace vostrel {
namespace {

using namespace sqlite_testing;

constexpr const char* kTxnOpenText =
    "a transaction is already open on this store; commit or rollback before beginning a new one";

class SqliteStoreTxnTest : public StoreTest {
 protected:
  std::size_t line_size() {
    auto line = store_->load_subject_line("a-1", "s", "p", std::nullopt);
    EXPECT_TRUE(line) << line.error().display();
    return line ? line->size() : 0;
  }

  // The raw handle of an open transaction's connection.
  static sqlite3* txn_db(TxnPtr& txn) {
    return dynamic_cast<SqliteTxn&>(*txn).connection()->handle();
  }
};

TEST_F(SqliteStoreTxnTest, SecondBeginFailsAndTheFirstStaysUsable) {
  auto first = store_->begin_atomic("a-1");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->agent_id(), "a-1");
  auto second = store_->begin_atomic("a-2");
  ASSERT_FALSE(second);
  EXPECT_EQ(store_error(second).kind(), SqliteStoreError::Kind::TxnAlreadyOpen);
  EXPECT_EQ(second.error().display(), kTxnOpenText);

  append(**first, make_claim("a-1", "s", "p", at(0)));
  ASSERT_TRUE(store_->commit(std::move(*first)));
  EXPECT_EQ(line_size(), 1u);
}

TEST_F(SqliteStoreTxnTest, EveryOtherCallFailsAtOnceWhileATransactionIsOpen) {
  const Claim c = make_claim("a-1", "s", "p", at(0));
  auto txn = store_->begin_atomic("a-1");
  ASSERT_TRUE(txn);

  const std::vector<std::pair<const char*, std::function<std::string()>>> calls = {
      {"load_subject_line", [&] { return error_text(store_->load_subject_line("a-1", "s", "p", std::nullopt)); }},
      {"load_validity_assertions_for", [&] { return error_text(store_->load_validity_assertions_for("a-1", c.claim_ref)); }},
      {"load_validity_assertions_for_claims", [&] { return error_text(store_->load_validity_assertions_for_claims("a-1", {c.claim_ref})); }},
      {"load_ledger", [&] { return error_text(store_->load_ledger("a-1", std::nullopt, 10)); }},
      {"load_ledger_for_claims", [&] { return error_text(store_->load_ledger_for_claims("a-1", {c.claim_ref}, std::nullopt)); }},
      {"load_edges_for", [&] { return error_text(store_->load_edges_for("a-1", c.claim_ref)); }},
      {"load_injected_claims", [&] { return error_text(store_->load_injected_claims("a-1")); }},
      {"list_predicates_for_subject", [&] { return error_text(store_->list_predicates_for_subject("a-1", "s", std::nullopt)); }},
      {"insert_pending", [&] {
         PendingAdjudicationRow row;
         row.handle_id = Uuid::new_random();
         row.status = "pending";
         return error_text(pending_->insert_pending(row));
       }},
      {"get_pending", [&] { return error_text(pending_->get_pending(Uuid::new_random())); }},
      {"list_pending", [&] { return error_text(pending_->list_pending(std::nullopt)); }},
      {"list_expired", [&] { return error_text(pending_->list_expired(at(0))); }},
      {"mark_resolved", [&] { return error_text(pending_->mark_resolved(Uuid::new_random())); }},
      {"mark_expired", [&] { return error_text(pending_->mark_expired(Uuid::new_random())); }},
      {"list_queued_orphan_claims", [&] { return error_text(pending_->list_queued_orphan_claims()); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), kTxnOpenText);
  }
  // Also from another thread: it fails instead of waiting for the writer.
  std::string from_thread;
  std::thread([&] { from_thread = error_text(store_->load_ledger("a-1", std::nullopt, 10)); }).join();
  EXPECT_EQ(from_thread, kTxnOpenText);

  ASSERT_TRUE(store_->rollback(std::move(*txn)));
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_NE(call(), kTxnOpenText);
  }
}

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
  EXPECT_EQ(store_->load_ledger("a-1", std::nullopt, 10).value().size(), 1u);
}

TEST_F(SqliteStoreTxnTest, DiscardedTransactionRollsBackAndReturnsTheConnection) {
  write([&](PortTxn& txn) { append(txn, make_claim("a-1", "s", "p", at(0))); });
  {
    auto txn = store_->begin_atomic("a-1");
    ASSERT_TRUE(txn);
    append(**txn, make_claim("a-1", "s", "p", at(1)));
  }  // dropped without commit or rollback
  EXPECT_FALSE(store_->slot()->connection->in_transaction());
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
  append(**txn, make_claim("a-1", "s", "p", at(1)));
  append(**txn, make_entry(make_claim("a-1", "s", "p", at(2)), at(2)));
  auto committed = store_->commit(std::move(*txn));
  ASSERT_FALSE(committed);
  EXPECT_EQ(store_error(committed).kind(), SqliteStoreError::Kind::Sqlite);
  EXPECT_EQ(committed.error().display(), "SQLite error: FOREIGN KEY constraint failed");

  // Nothing of the refused unit was written, the earlier data is intact, and
  // new transactions work.
  EXPECT_FALSE(store_->slot()->connection->in_transaction());
  EXPECT_EQ(line_size(), 1u);
  EXPECT_TRUE(store_->load_ledger("a-1", std::nullopt, 10).value().empty());
  write([&](PortTxn& txn) { append(txn, make_claim("a-1", "s", "p", at(3))); });
  EXPECT_EQ(line_size(), 2u);
}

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
    auto next = store_->begin_atomic("a-1");
    ASSERT_TRUE(next) << next.error().display();
    ASSERT_TRUE(store_->rollback(std::move(*next)));
  }
}

TEST_F(SqliteStoreTxnTest, FailedBeginLeavesTheConnectionInTheSlot) {
  write([&](PortTxn& txn) { append(txn, make_claim("a-1", "s", "p", at(0))); });
  // A transaction opened on the connection by someone else makes BEGIN fail.
  exec_raw(db(), "BEGIN");
  auto txn = store_->begin_atomic("a-1");
  ASSERT_FALSE(txn);
  EXPECT_EQ(store_error(txn).kind(), SqliteStoreError::Kind::Sqlite);
  EXPECT_EQ(txn.error().display(),
            "SQLite error: cannot start a transaction within a transaction");

  EXPECT_FALSE(store_->slot()->connection->in_transaction());
  EXPECT_EQ(line_size(), 1u);
  write([&](PortTxn& txn) { append(txn, make_claim("a-1", "s", "p", at(1))); });
  EXPECT_EQ(line_size(), 2u);
}

TEST_F(SqliteStoreTxnTest, ConsumedOrForeignTransactionIsAProgrammingError) {
  struct OtherTxn final : PortTxn {
    AgentId agent = "a-1";
    const AgentId& agent_id() const override { return agent; }
  };
  OtherTxn other;
  EXPECT_THROW((void)store_->append_claim(other, make_claim("a-1", "s", "p", at(0))),
               std::logic_error);
  EXPECT_THROW((void)store_->commit(std::make_unique<OtherTxn>()), std::logic_error);
  EXPECT_EQ(line_size(), 0u);
}

}  // namespace
}  // namespace vostrel
