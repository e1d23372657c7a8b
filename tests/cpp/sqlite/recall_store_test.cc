/*
 * Tests word matching and embedding storage of SqliteRecallStore. The fixture opens one in-memory
 * SQLite connection, builds the persistence store on it and gives the recall store that store's
 * connections, so recall reads and writes run inside the persistence store's sessions and
 * transactions. Each claim is written and committed in a transaction of its own. Word queries are
 * always made for agent "a1", and their cursor is drained into a list of subjects.
 */
#include "sqlite/recall_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite/store.h"
#include "sqlite_fixtures.h"

namespace vostrel {
namespace {

using sqlite_testing::at;
using sqlite_testing::make_claim;

class RecallStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = Connection::open_in_memory();
    ASSERT_TRUE(connection);
    store_ = std::make_shared<SqlitePersistenceStore>(std::move(*connection));
    // Sharing the connections means the recall store works on the same database the claims were
    // appended to.
    recall_ = std::make_unique<SqliteRecallStore>(store_->connections());
  }

  ClaimRef append(const std::string& subject, Json value, const AgentId& agent = "a1") {
    Claim claim = make_claim(agent, subject, "p", at(1), std::move(value));
    auto txn = store_->begin_atomic(agent);
    EXPECT_TRUE(txn);
    EXPECT_TRUE(store_->append_claim(**txn, claim));
    EXPECT_TRUE(store_->commit(std::move(*txn)));
    return claim.claim_ref;
  }

  std::vector<std::string> subjects_matching(const std::vector<std::string>& words,
                                             std::optional<std::string> subject = {}) {
    auto session = store_->begin_read();
    EXPECT_TRUE(session);
    auto cursor = recall_->word_matches(**session, "a1", words, subject);
    EXPECT_TRUE(cursor);
    std::vector<std::string> out;
    for (;;) {
      auto next = (*cursor)->next();
      EXPECT_TRUE(next);
      // Stops on a failed step as well as at the end of the cursor, so a read error cannot loop
      // forever. The EXPECT above records that failure.
      if (!next || !*next) return out;
      out.push_back((*next)->subject);
    }
  }

  std::shared_ptr<SqlitePersistenceStore> store_;
  std::unique_ptr<SqliteRecallStore> recall_;
};

TEST_F(RecallStoreTest, WordsAreMatchedAsPlainTermsBestFirst) {
  append("one", Json("walrus"));
  append("two", Json::parse(R"({"walrus": ["walrus", "walrus"], "n": 7})"));
  append("three", Json("NEAR OR AND"));
  // Written by agent "a2", so it must never show up in the "a1" queries below.
  append("four", Json("walrus"), "a2");
  // "two", whose value holds the word several times, is expected ahead of "one".
  EXPECT_EQ(subjects_matching({"walrus"}), (std::vector<std::string>{"two", "one"}));
  EXPECT_EQ(subjects_matching({"walrus"}, "one"), (std::vector<std::string>{"one"}));
  EXPECT_EQ(subjects_matching({"7"}), (std::vector<std::string>{"two"}));
  // Operators of the full-text syntax are words like any other.
  EXPECT_EQ(subjects_matching({"NEAR"}), (std::vector<std::string>{"three"}));
  // A quote, a star and an operator word. Only "three", which holds "OR" but neither of the
  // others, is expected to match.
  EXPECT_EQ(subjects_matching({"a\"b", "*", "OR"}), (std::vector<std::string>{"three"}));
  // An empty word list gives no rows, not every row.
  EXPECT_EQ(subjects_matching({}), (std::vector<std::string>{}));
}

TEST_F(RecallStoreTest, EmbeddingsRoundTripInCommitOrder) {
  const ClaimRef first = append("one", Json("x"));
  const ClaimRef second = append("two", Json("y"));
  auto txn = store_->begin_atomic("a1");
  ASSERT_TRUE(txn);
  EXPECT_EQ(recall_->append_embedding(**txn, first, "m", {1.5f, -2.0f}).value(), std::nullopt);
  EXPECT_EQ(recall_->append_embedding(**txn, second, "m", {0.25f, 4.0f}).value(), std::nullopt);
  // Another length for the model: refused with the stored length, nothing written.
  EXPECT_EQ(recall_->append_embedding(**txn, second, "m", {1.0f}).value(), 2u);
  // The length check is kept per model, so a one-element vector under another model name is
  // accepted.
  EXPECT_EQ(recall_->append_embedding(**txn, second, "other", {1.0f}).value(), std::nullopt);
  ASSERT_TRUE(store_->commit(std::move(*txn)));

  auto session = store_->begin_read();
  ASSERT_TRUE(session);
  std::vector<StoredEmbedding> rows;
  auto take = [&](StoredEmbedding&& row) { rows.push_back(std::move(row)); };
  // A start of 0 returns every embedding of the model. The refused write is absent, so there are
  // two rows, in commit order.
  ASSERT_TRUE(recall_->load_embeddings_since(**session, "a1", "m", 0, take));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].claim_ref, first);
  EXPECT_EQ(rows[0].vector, (std::vector<float>{1.5f, -2.0f}));
  EXPECT_EQ(rows[1].subject, "two");
  const std::int64_t after_first = rows[0].seq;
  rows.clear();
  // The bound is exclusive: starting at the first row's seq leaves only the second row.
  ASSERT_TRUE(recall_->load_embeddings_since(**session, "a1", "m", after_first, take));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].claim_ref, second);
}

}  // namespace
}  // namespace vostrel
