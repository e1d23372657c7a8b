#include "sqlite/assembly.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "core/handle_requests.h"
#include "core/noop.h"
#include "sqlite/store.h"
#include "sqlite_fixtures.h"
#include "support/concurrency_helpers.h"

namespace vostrel {
namespace {

using handle_test::audit_of;
using handle_test::claim_for;
using handle_test::memory_of;
using testing_support::await;
using testing_support::eventually;
using testing_support::Gate;
using testing_support::kDeadline;
using testing_support::start;

class CallbackOracle final : public OraclePort {
 public:
  std::function<void()> on_request;
  Result<OracleHandle, PortError> request_adjudication(const AgentId&,
                                                       AdjudicationRequest) override {
    if (on_request) on_request();
    return OracleHandle{Uuid::new_random()};
  }
  Uuid handle_to_uuid(const OracleHandle& handle) override { return *handle.uuid; }
};

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() /
              ("vostrel-assembly-" + Uuid::new_random().to_string())) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path operator/(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

int user_version(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int version = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      version = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return version;
}

TEST(Assembly, ANewFileBecomesAWorkingEngineThatALaterOpenSees) {
  TempDir dir;
  const auto file = dir / "memory.db";
  ThreadPool pool;
  {
    auto engine = open_default(file.string());
    ASSERT_TRUE(engine.has_value()) << engine.error().display();
    EXPECT_FALSE(engine->has_pending_store());
    ASSERT_TRUE(engine->ingest_claim(pool, claim_for("a", "Paris")).has_value());
    EXPECT_TRUE(std::filesystem::exists(file.string() + "-wal"));
  }
  EXPECT_EQ(user_version(file), 3);
  auto again = open_with_oracle(file.string(), std::make_shared<NoOpOracle>());
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_TRUE(again->has_pending_store());
  auto audit = again->query_audit(pool, audit_of("a"));
  ASSERT_TRUE(audit.has_value());
  EXPECT_EQ(audit->entries.size(), 1u);
}

TEST(Assembly, InMemoryEnginesDoNotShareData) {
  ThreadPool pool;
  auto first = open_default_in_memory();
  auto second = open_with_oracle_in_memory(std::make_shared<NoOpOracle>());
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->ingest_claim(pool, claim_for("a", "Paris")).has_value());
  auto seen = second->query_audit(pool, audit_of("a"));
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->entries.empty());
}

TEST(Assembly, EveryFormCarriesTheSameCalibration) {
  TempDir dir;
  std::vector<Result<EngineHandle, SqliteStoreError>> engines;
  engines.push_back(open_default((dir / "a.db").string()));
  engines.push_back(open_default_in_memory());
  engines.push_back(open_with_oracle((dir / "b.db").string(), std::make_shared<NoOpOracle>()));
  engines.push_back(open_with_oracle_in_memory(std::make_shared<NoOpOracle>()));
  for (const auto& engine : engines) {
    ASSERT_TRUE(engine.has_value()) << engine.error().display();
    const EngineCalibration& c = engine->calibration();
    EXPECT_FALSE(c.adjudication_ttl.has_value());
    EXPECT_EQ(c.valid_time_confidence_threshold, 0.7f);
    EXPECT_EQ(c.max_derivation_depth, 2u);
    EXPECT_EQ(c.burst_threshold, 10u);
    EXPECT_EQ(c.currency_fresh_days, 30u);
    EXPECT_EQ(c.currency_decay_days, 90u);
    EXPECT_EQ(c.low_derivation_anchor_depth, 3u);
  }
}

TEST(Assembly, AFailedOpenReturnsTheErrorAndKeepsNoReferenceToTheOracle) {
  TempDir dir;
  const std::string missing = (dir / "no-such-dir").string() + "/x.db";
  auto oracle = std::make_shared<NoOpOracle>();
  auto with = open_with_oracle(missing, oracle);
  ASSERT_FALSE(with.has_value());
  EXPECT_EQ(with.error().kind(), SqliteStoreError::Kind::Sqlite);
  EXPECT_EQ(oracle.use_count(), 1);
  auto without = open_default(missing);
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error().display(), with.error().display());
}

// An in-memory engine has one connection: a read of either store that
// arrives while a write transaction is open waits for it to end, then sees
// what it committed.
TEST(Assembly, OnAnInMemoryEngineReadsWaitForTheOpenWriteInsteadOfFailing) {
  ThreadPool pool;
  auto engine = open_with_oracle_in_memory(std::make_shared<NoOpOracle>());
  ASSERT_TRUE(engine.has_value());
  auto* sqlite = dynamic_cast<SqlitePersistenceStore*>(engine->store().get());
  ASSERT_NE(sqlite, nullptr);
  ASSERT_TRUE(sqlite->connections()->shares_one_connection());

  auto txn = engine->store()->begin_atomic("a");
  ASSERT_TRUE(txn.has_value());
  const Claim claim = sqlite_testing::make_claim("a", "alice", "city", Timestamp(1'700'000'000, 0));
  ASSERT_TRUE(engine->store()->append_claim(**txn, claim).has_value());
  auto listed = start([&] { return engine->list_pending_adjudications(pool, std::nullopt); });
  auto read = start([&] { return engine->query_memory(pool, memory_of("a")); });
  ASSERT_TRUE(eventually([&] { return sqlite->connections()->sessions_waiting() == 2; }));
  ASSERT_TRUE(engine->store()->commit(std::move(*txn)).has_value());

  auto pending = await(listed, "a pending listing behind a write");
  ASSERT_TRUE(pending.has_value()) << pending.error().display();
  EXPECT_TRUE(pending->empty());
  auto belief = await(read, "a read behind a write");
  ASSERT_TRUE(belief.has_value()) << belief.error().display();
  ASSERT_TRUE(belief->belief.primary.has_value());
  EXPECT_EQ(belief->belief.primary->claim_ref, claim.claim_ref);
}

// An in-memory engine whose oracle runs the test's callback, with one claim
// (agent a, Paris) stored.
class AssemblyWithOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_with_oracle_in_memory(oracle_);
    ASSERT_TRUE(opened.has_value());
    engine_.emplace(*opened);
    ASSERT_TRUE(engine_->ingest_claim(pool_, claim_for("a", "Paris")).has_value());
  }

  ThreadPool pool_;
  std::shared_ptr<CallbackOracle> oracle_ = std::make_shared<CallbackOracle>();
  std::optional<EngineHandle> engine_;
};

// The whole adjudication road over real stores, with an oracle that calls back
// into its own engine while the ingestion that asked it holds the write locks.
TEST_F(AssemblyWithOracle, AnOracleCallingBackCanReadButNotWriteAndTheVerdictLandsLater) {
  const EngineHandle& engine = *engine_;
  ThreadPool& pool = pool_;
  CallbackOracle* oracle = oracle_.get();

  std::optional<MemError> nested_write;
  std::optional<MemResult<QueryMemoryResponse>> nested_read;
  oracle->on_request = [&] {
    auto w = engine.ingest_claim(pool, claim_for("b", "Rome"));
    if (!w) nested_write = w.error();
    nested_read = engine.query_memory(pool, memory_of("a"));
  };
  auto queued = start([&] {
    return engine.ingest_claim(pool, claim_for("a", "Lyon", ExternalKind::ExternalFirstHand));
  });
  auto ingested = await(queued, "an ingestion whose oracle calls back");
  ASSERT_TRUE(ingested.has_value()) << ingested.error().display();
  ASSERT_EQ(ingested->disposition, Disposition::QueuedForAdjudication);

  ASSERT_TRUE(nested_write.has_value());
  EXPECT_EQ(nested_write->kind(), MemError::Kind::WriteLockHeld);
  EXPECT_EQ(nested_write->display(),
            "Write lock for agent_id AgentId(\"a\") is already held "
            "(single-writer-per-agent-id violation)");
  ASSERT_TRUE(nested_read.has_value());
  EXPECT_TRUE(nested_read->has_value()) << nested_read->error().display();

  auto pending = engine.list_pending_adjudications(pool, AgentId("a"));
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_FALSE((*pending)[0].expires_at.has_value());
  EXPECT_EQ((*pending)[0].challenger_claim_ref, ingested->claim_ref);

  oracle->on_request = nullptr;
  const AdjudicationResponse verdict{(*pending)[0].handle_id, AdjudicationVerdict::Affirm,
                                     ProvenanceLabel::external(ExternalKind::UserAsserted)};
  auto outcome = engine.submit_adjudication(pool, verdict);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->disposition, Disposition::CommittedCheap);
  auto again = engine.submit_adjudication(pool, verdict);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), MemError::Kind::HandleNotFound);
  auto swept = engine.sweep_expired_adjudications(pool);
  ASSERT_TRUE(swept.has_value()) << swept.error().display();
  EXPECT_EQ(*swept, 0u);
}

// A sweep that lists a queued claim while its ingest is still asking the
// oracle waits for the write lock the ingest holds; by the time it gets it,
// the claim has its pending row and is left alone, so the verdict still lands.
TEST_F(AssemblyWithOracle, ASweepWaitingBehindASlowOracleLeavesTheQueuedClaimAlone) {
  const EngineHandle& engine = *engine_;
  ThreadPool& pool = pool_;
  CallbackOracle* oracle = oracle_.get();
  Gate entered;
  Gate release;
  oracle->on_request = [&] {
    entered.open();
    release.wait();
  };
  auto queued = start([&] {
    return engine.ingest_claim(pool, claim_for("a", "Lyon", ExternalKind::ExternalFirstHand));
  });
  ASSERT_TRUE(entered.wait_for(kDeadline));
  auto swept = start([&] { return engine.sweep_expired_adjudications(pool); });
  // The sweep has listed the claim as an orphan and waits for the write lock.
  ASSERT_TRUE(eventually([&] { return engine.write_lock_status("a").write_mutex_waiters == 1; }));
  release.open();

  auto ingested = await(queued, "the ingestion with the slow oracle");
  ASSERT_TRUE(ingested.has_value()) << ingested.error().display();
  EXPECT_EQ(ingested->disposition, Disposition::QueuedForAdjudication);
  auto count = await(swept, "the sweep behind it");
  ASSERT_TRUE(count.has_value()) << count.error().display();
  EXPECT_EQ(*count, 0u);

  auto pending = engine.list_pending_adjudications(pool, AgentId("a"));
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 1u);
  oracle->on_request = nullptr;
  const AdjudicationResponse verdict{(*pending)[0].handle_id, AdjudicationVerdict::Affirm,
                                     ProvenanceLabel::external(ExternalKind::UserAsserted)};
  auto outcome = engine.submit_adjudication(pool, verdict);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_EQ(outcome->claim_ref, ingested->claim_ref);
}

// Orphans: a queued claim whose oracle failed has no pending row; the sweep
// reverts it, and a second sweep finds nothing.
TEST(Assembly, SweepRevertsAQueuedClaimWhoseOracleFailed) {
  class FailingOracle final : public OraclePort {
   public:
    Result<OracleHandle, PortError> request_adjudication(const AgentId&,
                                                         AdjudicationRequest) override {
      return std::unexpected(PortError(TextError{"unreachable"}));
    }
    Uuid handle_to_uuid(const OracleHandle&) override { return Uuid::new_random(); }
  };
  ThreadPool pool;
  auto engine = open_with_oracle_in_memory(std::make_shared<FailingOracle>());
  ASSERT_TRUE(engine.has_value());
  ASSERT_TRUE(engine->ingest_claim(pool, claim_for("a", "Paris")).has_value());
  auto failed = engine->ingest_claim(pool, claim_for("a", "Lyon", ExternalKind::ExternalFirstHand));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), MemError::Kind::OracleFailure);

  auto first = engine->sweep_expired_adjudications(pool);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(*first, 1u);
  auto second = engine->sweep_expired_adjudications(pool);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 0u);
}

// Many threads writing and reading one engine at once, over a file and in
// memory: every write lands, and no read fails.
TEST(Assembly, ConcurrentWritersLoseNothingAndReadsNeverFail) {
  constexpr int kWriters = 6;
  constexpr int kPerWriter = 15;
  TempDir dir;
  for (const bool file : {true, false}) {
    SCOPED_TRACE(file ? "file" : "in memory");
    ThreadPool pool;
    auto engine = file ? open_default((dir / "writers.db").string()) : open_default_in_memory();
    ASSERT_TRUE(engine.has_value());
    std::atomic<int> write_failures{0};
    std::atomic<int> read_failures{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < kPerWriter; ++i) {
          auto r = engine->ingest_claim(pool, claim_for("agent-" + std::to_string(w),
                                                        "v" + std::to_string(i)));
          if (!r) ++write_failures;
        }
      });
    }
    std::thread reader([&] {
      while (writing) {
        if (!engine->query_memory(pool, memory_of("agent-0"))) ++read_failures;
        if (!engine->query_audit(pool, audit_of("agent-1"))) ++read_failures;
      }
    });
    for (auto& t : threads) t.join();
    writing = false;
    reader.join();
    EXPECT_EQ(write_failures.load(), 0);
    EXPECT_EQ(read_failures.load(), 0);
    for (int w = 0; w < kWriters; ++w) {
      auto audit = engine->query_audit(pool, audit_of("agent-" + std::to_string(w)));
      ASSERT_TRUE(audit.has_value());
      EXPECT_EQ(audit->entries.size(), std::size_t(kPerWriter));
    }
  }
}

}  // namespace
}  // namespace vostrel
