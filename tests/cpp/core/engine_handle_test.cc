/*
 * Tests EngineHandle's locking and failure rules by driving it through a ThreadPool with fake
 * persistence and pending-adjudication stores. A store hook sees each store operation and its
 * agent, and can park a write at begin_atomic, throw, or return an error text. Parking a write
 * lets tests read write_lock_status while other calls queue. The tests also check that worker
 * faults come back as BlockingTaskFailed with the locks released, and that an oracle callback
 * re-entering the same engine is refused with WriteLockHeld. The sweep tests seed expired rows,
 * orphans and ledger entries, then check revert order, counts and the exact pending-store calls.
 */
#include "core/engine_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/engine_handle_fakes.h"
#include "core/handle_requests.h"
#include "support/concurrency_helpers.h"

namespace vostrel {
namespace {

using handle_test::FakePendingStore;
using handle_test::FakeStore;
using handle_test::audit_of;
using handle_test::claim_for;
using testing_support::await;
using testing_support::eventually;
using testing_support::Gate;
using testing_support::kDeadline;
using testing_support::ready_soon;
using testing_support::start;

// An Affirm verdict under user-asserted provenance; the tests that use it depend on how the handle
// is looked up and on which lock is taken, not on the verdict itself.
AdjudicationResponse verdict_for(Uuid handle) {
  return AdjudicationResponse{handle, AdjudicationVerdict::Affirm,
                              ProvenanceLabel::external(ExternalKind::UserAsserted)};
}

// Uses the pending-store factory only when a pending store is given. Otherwise the handle has no
// pending store, and the adjudication calls answer without touching the store, as the
// WithoutAPendingStore test checks.
EngineHandle make_handle(std::shared_ptr<PersistencePort> store,
                         std::shared_ptr<OraclePort> oracle = nullptr,
                         std::shared_ptr<PendingAdjudicationPort> pending = nullptr) {
  if (pending) {
    return EngineHandle::make_with_pending_store(std::move(store), std::move(oracle), nullptr,
                                                 std::move(pending), default_calibration());
  }
  return EngineHandle::make(std::move(store), std::move(oracle), nullptr, default_calibration());
}

// True only when neither the write mutex nor the agent's lock is held and nobody waits on either;
// the tests check this after success and after failure to show every path releases both locks.
bool locks_free(const EngineHandle& handle, const AgentId& agent) {
  auto s = handle.write_lock_status(agent);
  return !s.write_mutex_locked && !s.agent_locked && s.write_mutex_waiters == 0 &&
         s.agent_waiters == 0;
}

// An oracle that runs a callback (on the worker of the ingestion that asks it)
// and accepts every request under a fresh handle.
class CallbackOracle final : public OraclePort {
 public:
  // Runs synchronously inside request_adjudication, so it executes while the ingestion that
  // consulted the oracle still holds its write locks.
  std::function<void(const AgentId&)> on_request;
  // Counts requests, so a test can tell that a conflicting claim actually reached the oracle.
  std::atomic<int> calls{0};

  Result<OracleHandle, PortError> request_adjudication(const AgentId& agent,
                                                       AdjudicationRequest) override {
    ++calls;
    if (on_request) on_request(agent);
    return OracleHandle{Uuid::new_random()};
  }
  // Dereferences without a check; every OracleHandle this class returns carries a uuid.
  Uuid handle_to_uuid(const OracleHandle& handle) override { return *handle.uuid; }
};

// A handle whose first write for agent "a" stops inside its use case (at
// begin_atomic) until the test releases it, holding both write locks.
class HandleWithHeldWrite : public ::testing::Test {
 protected:
  // The hook stops only the first begin_atomic for "a", since held_once_.exchange(true) returns
  // false just once; every later transaction passes through. SetUp waits for entered_, so each
  // test begins with that write parked and holding both locks.
  void SetUp() override {
    store_->set_hook([this](std::string_view op, const AgentId& agent) -> std::optional<std::string> {
      if (op == "begin_atomic" && agent == "a" && !held_once_.exchange(true)) {
        entered_.open();
        release_.wait();
      }
      return std::nullopt;
    });
    // Started on its own thread because the call blocks until release_ opens.
    held_ = start([this] { return handle_.ingest_claim(pool_, claim_for("a")); });
    ASSERT_TRUE(entered_.wait_for(kDeadline));
  }
  // Opens release_ in case the test never did, so the parked write and the pool's worker can
  // finish. The valid() check skips a future the test has already awaited.
  void TearDown() override {
    release_.open();
    if (held_.valid()) {
      EXPECT_TRUE(await(held_, "the held write").has_value());
    }
  }

  // The gates come first: the pool, destroyed before them, waits for its workers.
  Gate entered_;
  Gate release_;
  std::atomic<bool> held_once_{false};
  ThreadPool pool_;
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
  std::shared_ptr<FakePendingStore> pending_ = std::make_shared<FakePendingStore>();
  // Initialised after store_ and pending_ because members are built in declaration order and
  // make_handle reads both of them.
  EngineHandle handle_ = make_handle(store_, nullptr, pending_);
  std::future<MemResult<IngestClaimResponse>> held_;
};

TEST_F(HandleWithHeldWrite, LaterWritesQueueOnTheWriteMutexAndRunOneAtATimeInArrivalOrder) {
  auto status = handle_.write_lock_status("a");
  EXPECT_TRUE(status.write_mutex_locked);
  EXPECT_TRUE(status.agent_locked);

  auto same_agent = start([this] { return handle_.ingest_claim(pool_, claim_for("a", "green")); });
  // The second write for "a" is counted as a waiter on the write mutex before "b" is started,
  // which fixes the arrival order as green first, then "b".
  EXPECT_TRUE(eventually([&] { return handle_.write_lock_status("a").write_mutex_waiters == 1; }));
  auto other_agent = start([this] { return handle_.ingest_claim(pool_, claim_for("b")); });
  EXPECT_TRUE(eventually([&] { return handle_.write_lock_status("a").write_mutex_waiters == 2; }));

  // Both wait for the write mutex; neither has asked for its agent's lock.
  status = handle_.write_lock_status("a");
  // No agent waiters means a call takes the write mutex before it asks for its agent's lock.
  // agents_known stays 1 because "b" is not registered until its call gets past the mutex.
  EXPECT_EQ(status.agent_waiters, 0u);
  EXPECT_EQ(status.agents_known, 1u);

  // Taken after both writes have queued. Every committed claim must still be earlier than this,
  // including the two that were waiting.
  const Timestamp before_release = Timestamp::now();
  release_.open();
  EXPECT_TRUE(await(held_).has_value());
  EXPECT_TRUE(await(same_agent).has_value());
  EXPECT_TRUE(await(other_agent).has_value());

  // At most one transaction was ever open at a time, so the three writes did not overlap.
  EXPECT_EQ(store_->max_open(), 1);
  std::vector<std::pair<AgentId, Json>> committed;
  for (const Claim& c : store_->claims()) {
    committed.emplace_back(c.agent_id, c.fact.value);
    // Now is read on entry, before the call waits for any lock.
    EXPECT_LT(c.transaction_time, before_release);
  }
  // Commit order matches arrival: the parked "blue" for "a", then "green" for "a", then "b".
  EXPECT_EQ(committed, (std::vector<std::pair<AgentId, Json>>{
                           {"a", Json("blue")}, {"a", Json("green")}, {"b", Json("blue")}}));
  EXPECT_TRUE(locks_free(handle_, "a"));
  EXPECT_TRUE(locks_free(handle_, "b"));
  // "b" becomes known only once its write has run, which raises the count from 1 to 2.
  EXPECT_EQ(handle_.write_lock_status("a").agents_known, 2u);
}

TEST_F(HandleWithHeldWrite, ReadsDoNotWaitForTheWriteLocks) {
  auto audit = start([this] { return handle_.query_audit(pool_, audit_of("a")); });
  auto pending = start([this] { return handle_.list_pending_adjudications(pool_, std::nullopt); });
  // Both reads finish while the write for "a" is still parked, so neither one waits on the write
  // mutex or on the agent's lock.
  EXPECT_TRUE(ready_soon(audit, kDeadline));
  EXPECT_TRUE(ready_soon(pending, kDeadline));
  release_.open();
  EXPECT_TRUE(await(audit).has_value());
  EXPECT_TRUE(await(pending).has_value());
}

TEST_F(HandleWithHeldWrite, SubmissionLooksTheRowUpWithoutLocksThenWaitsForItsAgent) {
  const Uuid unknown = Uuid::new_random();
  // No row matches this handle, so the lookup fails before any lock is requested and the call
  // completes even while the write is held.
  auto missing = start([&] { return handle_.submit_adjudication(pool_, verdict_for(unknown)); });
  EXPECT_TRUE(ready_soon(missing, kDeadline));

  PendingAdjudicationRow row;
  row.handle_id = Uuid::new_random();
  row.agent_id = "b";
  row.status = "pending";
  // The row is for "b" and leaves its claim references unset.
  pending_->add_row(row);
  auto known = start([&] { return handle_.submit_adjudication(pool_, verdict_for(row.handle_id)); });
  // A known row makes the submission queue on the write mutex, behind the parked write.
  EXPECT_TRUE(eventually([&] { return handle_.write_lock_status("b").write_mutex_waiters == 1; }));
  // The short check confirms the submission is still blocked while the lock is held.
  EXPECT_FALSE(ready_soon(known));

  release_.open();
  auto missing_result = await(missing);
  ASSERT_FALSE(missing_result.has_value());
  EXPECT_EQ(missing_result.error().kind(), MemError::Kind::HandleNotFound);
  EXPECT_EQ(missing_result.error().display(),
            "Adjudication handle not found: " + unknown.to_string());
  // The row's challenger is not queued in the ledger, so the use case itself
  // refuses it; what matters here is that it ran under "b"'s lock.
  auto known_result = await(known);
  ASSERT_FALSE(known_result.has_value());
  EXPECT_EQ(known_result.error().kind(), MemError::Kind::HandleNotFound);
  // "b" was registered, so the submission got as far as taking its agent's lock before the use
  // case refused it.
  EXPECT_EQ(handle_.write_lock_status("b").agents_known, 2u);
}

TEST(EngineHandle, AFaultOnTheWorkerBecomesBlockingTaskFailedAndFreesTheLocks) {
  struct Case {
    const char* name;
    const char* op;  // the store call that faults
    std::function<void()> fault;
    bool write;
    std::string pattern;
  };
  // The cases cover a std exception (its message quoted, with inner quotes escaped), a thrown int
  // (reported without a message), and a fault on the read path.
  const Case cases[] = {
      {"std exception in a write", "load_injected_claims",
       [] { throw std::runtime_error("boom"); }, true,
       R"(Blocking worker task failed: task (\d+) panicked with message "boom")"},
      {"non-standard exception in a write", "load_injected_claims", [] { throw 42; }, true,
       R"(Blocking worker task failed: task (\d+) failed without a message)"},
      {"std exception in a read", "load_ledger",
       [] { throw std::logic_error("say \"hi\""); }, false,
       R"(Blocking worker task failed: task (\d+) panicked with message "say \\"hi\\"")"},
  };
  ThreadPool pool;
  // Collects the task number from each error text; the final check requires three distinct
  // numbers.
  std::set<std::string> task_numbers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<FakeStore>();
    EngineHandle handle = make_handle(store);
    // Captures c by reference, so c.fault throws from inside the store call on the worker thread.
    store->set_hook([&](std::string_view op, const AgentId&) -> std::optional<std::string> {
      if (op == c.op) c.fault();
      return std::nullopt;
    });
    std::optional<MemError> error;
    if (c.write) {
      auto r = handle.ingest_claim(pool, claim_for("a"));
      if (!r) error = r.error();
    } else {
      auto r = handle.query_audit(pool, audit_of("a"));
      if (!r) error = r.error();
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), MemError::Kind::BlockingTaskFailed);
    std::smatch m;
    const std::string text = error->display();
    ASSERT_TRUE(std::regex_match(text, m, std::regex(c.pattern))) << text;
    task_numbers.insert(m[1].str());

    // After the fault, the locks are free and a plain write for the same agent succeeds on the
    // same handle.
    EXPECT_TRUE(locks_free(handle, "a"));
    // Cleared before the next iteration, because the hook refers to this iteration's c.
    store->set_hook(nullptr);
    auto next = handle.ingest_claim(pool, claim_for("a"));
    EXPECT_TRUE(next.has_value()) << (next ? "" : next.error().display());
  }
  EXPECT_EQ(task_numbers.size(), std::size(cases));
}

TEST(EngineHandle, AWriteFromInsideTheOracleOfTheSameEngineIsRefusedWhileReadsWork) {
  ThreadPool pool;
  auto store = std::make_shared<FakeStore>();
  auto pending = std::make_shared<FakePendingStore>();
  auto oracle = std::make_shared<CallbackOracle>();
  EngineHandle handle = make_handle(store, oracle, pending);
  // Commits "blue" first, so the later "red" first-hand claim conflicts and is sent to the oracle.
  ASSERT_TRUE(handle.ingest_claim(pool, claim_for("a", "blue")).has_value());

  std::vector<std::pair<std::string, std::optional<MemError>>> writes;
  // Starts as an error, so a value afterwards proves the call really ran inside the callback.
  MemResult<AuditQueryResponse> audit = std::unexpected(MemError::belief_cache_inconsistent());
  MemResult<std::vector<PendingAdjudicationRow>> listed =
      std::unexpected(MemError::belief_cache_inconsistent());
  // Every write attempted here is refused, including those for the other agent "zed", the random
  // submit handle and the sweep. The message names "a", the lock the outer ingestion still holds.
  // The submit result shows this check comes before the handle lookup.
  oracle->on_request = [&](const AgentId&) {
    auto error_of = [](const auto& r) -> std::optional<MemError> {
      if (r) return std::nullopt;
      return r.error();
    };
    writes.emplace_back("ingest, same agent", error_of(handle.ingest_claim(pool, claim_for("a"))));
    writes.emplace_back("ingest, other agent",
                        error_of(handle.ingest_claim(pool, claim_for("zed"))));
    writes.emplace_back("reconcile",
                        error_of(handle.reconcile(pool, ReconcileRequest{"a", {{"alice", "city"}}})));
    writes.emplace_back("submit", error_of(handle.submit_adjudication(
                                      pool, verdict_for(Uuid::new_random()))));
    writes.emplace_back("sweep", error_of(handle.sweep_expired_adjudications(pool)));
    audit = handle.query_audit(pool, audit_of("a"));
    listed = handle.list_pending_adjudications(pool, std::nullopt);
  };

  auto outer = start([&] {
    return handle.ingest_claim(pool, claim_for("a", "red", ExternalKind::ExternalFirstHand));
  });
  auto result = await(outer, "the ingestion whose oracle calls back");
  ASSERT_TRUE(result.has_value()) << result.error().display();
  ASSERT_EQ(oracle->calls.load(), 1) << "the conflicting claim did not reach the oracle";
  EXPECT_EQ(result->disposition, Disposition::QueuedForAdjudication);

  // Five write attempts were made, and all five were refused.
  ASSERT_EQ(writes.size(), 5u);
  for (const auto& [name, error] : writes) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), MemError::Kind::WriteLockHeld);
    EXPECT_EQ(error->display(),
              "Write lock for agent_id AgentId(\"a\") is already held "
              "(single-writer-per-agent-id violation)");
  }
  // The ingestion committed before asking the oracle: both claims are visible.
  ASSERT_TRUE(audit.has_value()) << audit.error().display();
  EXPECT_EQ(audit->entries.size(), 2u);
  EXPECT_TRUE(listed.has_value());
  // Only the ingestions wrote (two claims, then the pending row in a
  // transaction of its own); the refused calls left no trace.
  EXPECT_EQ(store->commits(), 3);
  // The refused write never registered "zed", so only "a" is known.
  EXPECT_EQ(handle.write_lock_status("zed").agents_known, 1u);
  // Once the outer ingestion returns, nothing is left locked.
  EXPECT_TRUE(locks_free(handle, "a"));
}

// A's oracle writes into engine b; that write conflicts, so b's oracle fires in turn and tries to
// write into a. The write into b runs, but the one into a is refused, with the message naming
// "agent-a", whose write is still open up the call chain.
TEST(EngineHandle, AWriteToAnotherEngineFromAnOracleRunsButACycleBackIsRefused) {
  ThreadPool pool;
  auto store_a = std::make_shared<FakeStore>();
  auto store_b = std::make_shared<FakeStore>();
  auto oracle_a = std::make_shared<CallbackOracle>();
  auto oracle_b = std::make_shared<CallbackOracle>();
  EngineHandle a = make_handle(store_a, oracle_a, std::make_shared<FakePendingStore>());
  EngineHandle b = make_handle(store_b, oracle_b, std::make_shared<FakePendingStore>());
  // Each engine gets an initial claim, so the later "red" claims conflict and reach the oracles.
  ASSERT_TRUE(a.ingest_claim(pool, claim_for("agent-a")).has_value());
  ASSERT_TRUE(b.ingest_claim(pool, claim_for("agent-b")).has_value());

  std::optional<MemResult<IngestClaimResponse>> into_b;
  std::optional<MemResult<IngestClaimResponse>> back_into_a;
  oracle_a->on_request = [&](const AgentId&) {
    into_b = b.ingest_claim(pool, claim_for("agent-b", "red", ExternalKind::ExternalFirstHand));
  };
  oracle_b->on_request = [&](const AgentId&) {
    back_into_a = a.ingest_claim(pool, claim_for("agent-c"));
  };

  auto outer = start(
      [&] { return a.ingest_claim(pool, claim_for("agent-a", "red", ExternalKind::ExternalFirstHand)); });
  auto result = await(outer, "a write cycle through two engines");
  ASSERT_TRUE(result.has_value()) << result.error().display();
  ASSERT_TRUE(into_b.has_value());
  ASSERT_TRUE(into_b->has_value()) << into_b->error().display();
  EXPECT_EQ((*into_b)->disposition, Disposition::QueuedForAdjudication);
  ASSERT_TRUE(back_into_a.has_value());
  ASSERT_FALSE(back_into_a->has_value());
  EXPECT_EQ(back_into_a->error().display(),
            "Write lock for agent_id AgentId(\"agent-a\") is already held "
            "(single-writer-per-agent-id violation)");
}

TEST(EngineHandle, WithoutAPendingStoreAdjudicationCallsAnswerAtOnce) {
  ThreadPool pool;
  auto store = std::make_shared<FakeStore>();
  std::vector<std::string> store_calls;
  // Records every store operation; the empty list at the end shows none of the three calls touched
  // the store.
  store->set_hook([&](std::string_view op, const AgentId&) -> std::optional<std::string> {
    store_calls.emplace_back(op);
    return std::nullopt;
  });
  EngineHandle handle = make_handle(store);

  auto listed = handle.list_pending_adjudications(pool, std::nullopt);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  auto swept = handle.sweep_expired_adjudications(pool);
  ASSERT_TRUE(swept.has_value());
  // Without a pending store, the sweep reverts nothing and reports zero.
  EXPECT_EQ(*swept, 0u);
  const Uuid h = Uuid::new_random();
  auto submitted = handle.submit_adjudication(pool, verdict_for(h));
  ASSERT_FALSE(submitted.has_value());
  EXPECT_EQ(submitted.error().display(), "Adjudication handle not found: " + h.to_string());
  EXPECT_TRUE(store_calls.empty());
  // No lock was taken, so no agent was ever registered.
  EXPECT_EQ(handle.write_lock_status("a").agents_known, 0u);
}

TEST(EngineHandle, ListPendingPassesTheAgentFilterToTheStore) {
  ThreadPool pool;
  auto pending = std::make_shared<FakePendingStore>();
  for (const char* agent : {"a", "b", "a"}) {
    PendingAdjudicationRow row;
    row.handle_id = Uuid::new_random();
    row.agent_id = agent;
    row.status = "pending";
    pending->add_row(row);
  }
  EngineHandle handle = make_handle(std::make_shared<FakeStore>(), nullptr, pending);
  // Two of the three rows belong to "a", so the filtered list has 2 entries and the unfiltered one
  // has 3.
  auto of_a = handle.list_pending_adjudications(pool, AgentId("a"));
  auto all = handle.list_pending_adjudications(pool, std::nullopt);
  ASSERT_TRUE(of_a && all);
  EXPECT_EQ(of_a->size(), 2u);
  EXPECT_EQ(all->size(), 3u);
}

// Sweeps over three expired rows (agents a1..a3) and two orphans, every
// challenger queued in the ledger unless a test says otherwise.
class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override { populate(); }

  // A fresh store, pending store and handle, filled as described above.
  void reset() {
    // Replaces store_, pending_ and handle_ together so a looped case starts clean; handle_ is
    // rebuilt last so it uses the new stores.
    store_ = std::make_shared<FakeStore>();
    pending_ = std::make_shared<FakePendingStore>();
    handle_ = make_handle(store_, nullptr, pending_);
    populate();
  }

  // Creates three pending rows for a1..a3 and two orphans for a1 and a2. Each challenger gets a
  // ClaimCommitted ledger entry with the QueuedForAdjudication disposition, which the sweep
  // requires before it reverts a claim.
  void populate() {
    for (int i = 1; i <= 3; ++i) {
      PendingAdjudicationRow row;
      row.handle_id = Uuid::new_random();
      row.agent_id = "a" + std::to_string(i);
      row.challenger_claim_ref = Uuid::new_random();
      row.incumbent_claim_ref = Uuid::new_random();
      row.status = "pending";
      pending_->rows.push_back(row);
    }
    for (int i = 1; i <= 2; ++i) {
      OrphanedQueuedClaim orphan;
      orphan.agent_id = "a" + std::to_string(i);
      orphan.subject = "s";
      orphan.predicate = "p";
      orphan.challenger_claim_ref = Uuid::new_random();
      pending_->orphans.push_back(orphan);
    }
    for (const auto& r : pending_->rows) queue(r.agent_id, r.challenger_claim_ref);
    for (const auto& o : pending_->orphans) queue(o.agent_id, o.challenger_claim_ref);
  }

  void queue(const AgentId& agent, const ClaimRef& claim) {
    store_->seed_ledger(LedgerEntry{.entry_id = Uuid::new_random(),
                                    .agent_id = agent,
                                    .claim_ref = claim,
                                    .event_kind = LedgerEventKind::ClaimCommitted,
                                    .disposition = Disposition::QueuedForAdjudication,
                                    .rationale = std::nullopt,
                                    .recorded_at = Timestamp(1'000'000, 0)});
  }

  // Claims that received an AdjudicationExpired entry, in order.
  std::vector<ClaimRef> reverted() const {
    std::vector<ClaimRef> out;
    for (const LedgerEntry& e : store_->ledger()) {
      if (e.event_kind == LedgerEventKind::AdjudicationExpired) out.push_back(e.claim_ref);
    }
    return out;
  }

  // The call text the fake pending store records when a row is marked expired.
  std::string mark(int row) const {
    return "mark_expired " + pending_->rows[row].handle_id.to_string();
  }

  ThreadPool pool_;
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
  std::shared_ptr<FakePendingStore> pending_ = std::make_shared<FakePendingStore>();
  EngineHandle handle_ = make_handle(store_, nullptr, pending_);
};

TEST_F(SweepTest, RevertsExpiredRowsBeforeOrphansAndCountsOnlyRealReverts) {
  // The second row's challenger was resolved since it was listed.
  store_->seed_ledger(LedgerEntry{.entry_id = Uuid::new_random(),
                                  .agent_id = "a2",
                                  .claim_ref = pending_->rows[1].challenger_claim_ref,
                                  .event_kind = LedgerEventKind::AdjudicationResolved,
                                  .disposition = Disposition::CommittedCheap,
                                  .rationale = std::nullopt,
                                  .recorded_at = Timestamp(2'000'000, 0)});
  auto count = handle_.sweep_expired_adjudications(pool_);
  ASSERT_TRUE(count.has_value()) << count.error().display();
  // 4 = rows 0 and 2 plus the two orphans; the resolved row 1 is neither counted nor marked.
  EXPECT_EQ(*count, 4u);
  EXPECT_EQ(reverted(), (std::vector<ClaimRef>{pending_->rows[0].challenger_claim_ref,
                                               pending_->rows[2].challenger_claim_ref,
                                               pending_->orphans[0].challenger_claim_ref,
                                               pending_->orphans[1].challenger_claim_ref}));
  // Each orphan is checked for a pending row again inside its transaction.
  EXPECT_EQ(pending_->calls(),
            (std::vector<std::string>{"list_expired", mark(0), mark(2), "list_orphans",
                                      "list_pending", "list_pending"}));
  // Row 1's agent is released even though its revert was skipped.
  EXPECT_TRUE(locks_free(handle_, "a2"));
}

TEST_F(SweepTest, TheFirstFailureEndsTheSweepAndEarlierRevertsStayCommitted) {
  struct Case {
    const char* name;
    int failing_begin;  // 1-based begin_atomic call that fails; 0 for none
    bool throw_instead;
    std::optional<std::string> list_expired_error;
    std::optional<std::string> list_orphans_error;
    std::string want;  // regex over the display text
    int commits;
    std::vector<int> marked;  // rows marked expired
    bool orphans_listed;
  };
  // Traced for "third revert fails": begin_atomic calls 1 and 2 commit rows 0 and 1, and call 3
  // returns "disk full", so the count is 2 commits and the orphans are never listed. In the orphan
  // case, all three rows commit and the fourth begin throws. The expected calls then contain no
  // list_pending, because the fault comes before the re-check inside the transaction.
  const Case cases[] = {
      {"third revert fails", 3, false, std::nullopt, std::nullopt, "Persistence error: disk full",
       2, {0, 1}, false},
      {"listing expired rows fails", 0, false, "no such table", std::nullopt,
       "Pending-adjudication store error: no such table", 0, {}, false},
      {"listing orphans fails", 0, false, std::nullopt, "locked",
       "Pending-adjudication store error: locked", 3, {0, 1, 2}, true},
      {"an orphan revert faults", 4, true, std::nullopt, std::nullopt,
       R"(Blocking worker task failed: task \d+ panicked with message "lost")", 3, {0, 1, 2},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    pending_->fail_list_expired = c.list_expired_error;
    pending_->fail_list_orphans = c.list_orphans_error;
    std::atomic<int> begins{0};
    store_->set_hook([&](std::string_view op, const AgentId&) -> std::optional<std::string> {
      // Counts begin_atomic calls across the whole sweep. Returning a text makes that store call
      // fail with it, and throwing simulates a fault on the worker.
      if (op != "begin_atomic" || ++begins != c.failing_begin) return std::nullopt;
      if (c.throw_instead) throw std::runtime_error("lost");
      return "disk full";
    });

    auto count = handle_.sweep_expired_adjudications(pool_);
    ASSERT_FALSE(count.has_value());
    EXPECT_TRUE(std::regex_match(count.error().display(), std::regex(c.want)))
        << count.error().display();
    EXPECT_EQ(store_->commits(), c.commits);
    std::vector<std::string> want_calls{"list_expired"};
    for (int row : c.marked) want_calls.push_back(mark(row));
    if (c.orphans_listed) want_calls.push_back("list_orphans");
    EXPECT_EQ(pending_->calls(), want_calls);
    // Whichever step failed, no agent's lock is left held.
    for (const char* agent : {"a1", "a2", "a3"}) EXPECT_TRUE(locks_free(handle_, agent));
  }
}

TEST_F(SweepTest, NothingToSweepCountsZero) {
  pending_->rows.clear();
  pending_->orphans.clear();
  // With no rows and no orphans, the sweep still lists both kinds of work, but it commits nothing
  // and reports zero.
  auto count = handle_.sweep_expired_adjudications(pool_);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0u);
  EXPECT_EQ(store_->commits(), 0);
  EXPECT_EQ(pending_->calls(), (std::vector<std::string>{"list_expired", "list_orphans"}));
}

}  // namespace
}  // namespace vostrel
