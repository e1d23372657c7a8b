/*
 * Tests the ingest use case against the fixture's fake store, pending store and fake oracles. The
 * tests cover routing of a first claim by its provenance, conflicts that are contested without an
 * oracle or queued with one, the adjudication expiry derived from the time-to-live, recall
 * re-entry answering without writing, and derived-from edges written in request order. They also
 * check which writes survive each store, oracle or pending-store failure. without_oracle passes
 * null for both the oracle and the pending store; with_oracle passes both.
 */
#include "core/application/ingest_claim.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/application/use_case_fixture.h"
#include "fakes/fake_oracles.h"

namespace vostrel {
namespace {

using namespace use_case_test;

class IngestClaimTest : public UseCaseTest {
 protected:
  // With no oracle and no pending store, a conflicting claim can only be recorded as Contested.
  IngestClaimUseCase without_oracle() { return IngestClaimUseCase(calibration, store, nullptr, nullptr); }
  IngestClaimUseCase with_oracle(std::shared_ptr<OraclePort> oracle) {
    return IngestClaimUseCase(calibration, store, std::move(oracle), pending);
  }
  // Unwraps a successful result through the fixture's ok(). A failing result stops the test there.
  IngestClaimResponse ingest(IngestClaimRequest request, Timestamp tx) {
    return ok(without_oracle().execute_with_time(std::move(request), tx));
  }
};

TEST_F(IngestClaimTest, FirstClaimOfALineIsCommittedByItsProvenance) {
  struct Case {
    const char* predicate;
    ProvenanceLabel provenance;
    Disposition want;
    const char* rationale;
  };
  // The rationale is compared as exact JSON text, so key order (ascending) and every field matter.
  const Case cases[] = {
      {"city", user_asserted(), Disposition::CommittedCheap, R"({"route":"cheap_path"})"},
      {"job", ProvenanceLabel::model_derived(), Disposition::CommittedInferred,
       R"({"derivation_depth":0,"route":"inferred"})"},
      {"pet", ProvenanceLabel::recall_reentry(), Disposition::CommittedCheap,
       R"({"route":"recall_reentry"})"},
  };
  // Each case uses its own predicate, so every claim is the first of its line and meets no
  // incumbent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.predicate);
    const IngestClaimResponse response =
        ingest(claim_request(Json("x"), c.predicate, c.provenance), at(0));
    EXPECT_EQ(response.disposition, c.want);
    EXPECT_TRUE(response.contested_with.empty());

    const std::vector<Claim> stored = line(c.predicate);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].claim_ref, response.claim_ref);
    EXPECT_EQ(stored[0].transaction_time, at(0));
    // No window given: the empty one.
    EXPECT_EQ(stored[0].valid_time, window(std::nullopt, std::nullopt, 0.0f));

    const std::vector<LedgerEntry> entries = ledger_of(response.claim_ref);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].event_kind, LedgerEventKind::ClaimCommitted);
    EXPECT_EQ(entries[0].disposition, c.want);
    EXPECT_EQ(entries[0].recorded_at, at(0));
    EXPECT_EQ(rationale_text(entries[0]), c.rationale);
  }
  // The write path never walks the agent's whole ledger.
  EXPECT_EQ(store->schedule.count("load_ledger"), 0u);
}

TEST_F(IngestClaimTest, ConflictWithoutOracleIsContestedAgainstTheIncumbent) {
  const ClaimRef first = ingest(claim_request(Json("Paris")), at(0)).claim_ref;
  const IngestClaimResponse second = ingest(claim_request(Json("Rome")), at(1));

  // Paris and Rome share the line and differ in value, and with no oracle the challenger is
  // Contested against Paris.
  EXPECT_EQ(second.disposition, Disposition::Contested);
  EXPECT_EQ(second.contested_with, std::vector<ClaimRef>{first});
  const std::vector<LedgerEntry> entries = ledger_of(second.claim_ref);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event_kind, LedgerEventKind::ClaimCommitted);
  EXPECT_EQ(entries[0].disposition, Disposition::Contested);
  // 0.800000011920929 is the float 0.8 widened to double and written in shortest round-trip form,
  // so the measured confidence is stored as a 32-bit value.
  EXPECT_EQ(rationale_text(entries[0]),
            R"({"conflict_type":"SameLineConflict","measured_confidence":0.800000011920929,)"
            R"("oracle_present":false,"route":"heavy_path_contested_oracle_absent"})");
  EXPECT_EQ(ledger_of(first).size(), 1u);  // the incumbent is not touched
}

// An equal value is no conflict: a second claim is stored and committed cheaply, not merged with
// the first.
TEST_F(IngestClaimTest, SameValueIsCommittedBesideTheIncumbent) {
  const ClaimRef first = ingest(claim_request(Json("Paris")), at(0)).claim_ref;
  const IngestClaimResponse again = ingest(claim_request(Json("Paris")), at(1));
  EXPECT_EQ(again.disposition, Disposition::CommittedCheap);
  EXPECT_NE(again.claim_ref, first);
  EXPECT_TRUE(again.contested_with.empty());
  EXPECT_EQ(line().size(), 2u);
}

TEST_F(IngestClaimTest, ConflictWithOracleQueuesAndRecordsThePendingRequest) {
  const Uuid handle = Uuid::new_random();
  auto oracle = std::make_shared<fakes::RecordingOracle>(handle);
  IngestClaimUseCase use_case = with_oracle(oracle);
  const IngestClaimResponse first = ok(use_case.execute_with_time(claim_request(Json("Paris")), at(0)));
  // The first claim meets no incumbent, so the oracle is not consulted.
  EXPECT_TRUE(oracle->calls.empty());  // nothing to settle yet

  IngestClaimRequest request = claim_request(Json("Rome"));
  // The criticality set on the request is passed unchanged into the adjudication request the
  // oracle sees.
  request.criticality = Criticality::High;
  const IngestClaimResponse second = ok(use_case.execute_with_time(request, at(1)));
  EXPECT_EQ(second.disposition, Disposition::QueuedForAdjudication);
  EXPECT_EQ(second.contested_with, std::vector<ClaimRef>{first.claim_ref});

  ASSERT_EQ(oracle->calls.size(), 1u);
  const AdjudicationRequest& asked = oracle->calls[0].request;
  EXPECT_EQ(oracle->calls[0].agent, kAgent);
  EXPECT_EQ(asked.subject_line, (SubjectLineRef{kAgent, kSubject, "city"}));
  EXPECT_EQ(asked.reason, OverturnReason::ExternalContradiction);
  EXPECT_EQ(asked.criticality, Criticality::High);
  EXPECT_EQ(asked.incumbent.claim_ref, first.claim_ref);
  EXPECT_EQ(asked.challenger.claim_ref, second.claim_ref);
  EXPECT_EQ(asked.challenger.fact.value, Json("Rome"));

  const std::optional<PendingAdjudicationRow> row = pending_row(handle);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->status, "pending");
  EXPECT_EQ(row->agent_id, kAgent);
  EXPECT_EQ(row->subject, kSubject);
  EXPECT_EQ(row->predicate, "city");
  EXPECT_EQ(row->challenger_claim_ref, second.claim_ref);
  EXPECT_EQ(row->incumbent_claim_ref, first.claim_ref);
  EXPECT_EQ(row->queued_at, at(1));
  // With the fixture's calibration as given, the pending row is stored without an expiry.
  EXPECT_FALSE(row->expires_at.has_value());
  // The stored payload equals what the oracle received, so a later resolution can be checked
  // against the exact request.
  EXPECT_EQ(row->request_payload, asked);

  // Asking the oracle writes no ledger entry of its own.
  const std::vector<LedgerEntry> entries = ledger_of(second.claim_ref);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(rationale_text(entries[0]),
            R"({"conflict_type":"SameLineConflict","corroboration_count":0,)"
            R"("measured_confidence":0.800000011920929,"oracle_present":true,"route":"heavy_path"})");
}

TEST_F(IngestClaimTest, TimeToLiveSetsTheExpiry) {
  struct Case {
    const char* name;
    Duration ttl;
    Timestamp want;
  };
  // The first case gives at(1) plus 60.5 s, which is at(2, 500'000'000). The second case equals
  // 9,223,372,036,854,775,807 ms, the largest signed 64-bit count. It converts, but adding it
  // overflows. The last two cases exceed that count and are treated as zero, so the expiry equals
  // the queue time, at(1).
  const Case cases[] = {
      {"one minute and a half second", Duration{60, 500'000'000}, at(2, 500'000'000)},
      {"the longest convertible", Duration{9'223'372'036'854'775ull, 807'000'000u}, at(1)},
      // Longer than the largest count of milliseconds: counts as zero.
      {"one nanosecond more", Duration{9'223'372'036'854'775ull, 807'000'001u}, at(1)},
      {"far too long", Duration{18'000'000'000'000'000'000ull, 0}, at(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reopens the database because it ingests Paris and then Rome on the same line, and
    // leftovers from an earlier case would change the conflict.
    open_fresh_database();
    calibration.adjudication_ttl = c.ttl;
    auto oracle = std::make_shared<fakes::RecordingOracle>();
    IngestClaimUseCase use_case = with_oracle(oracle);
    (void)ok(use_case.execute_with_time(claim_request(Json("Paris")), at(0)));
    // The overflow case is picked out by its exact duration. Its want value in the table is never
    // read.
    if (c.ttl.seconds == 9'223'372'036'854'775ull && c.ttl.nanos == 807'000'000u) {
      // Converts, but lands far past the calendar: a fatal internal error.
      try {
        (void)use_case.execute_with_time(claim_request(Json("Rome")), at(1));
        ADD_FAILURE() << "expected the expiry to overflow";
      } catch (const std::runtime_error& e) {
        // The overflow is thrown as std::runtime_error rather than returned as an error result, so
        // it escapes ok() and must be caught here.
        EXPECT_STREQ(e.what(), "`DateTime + TimeDelta` overflowed");
      }
      continue;
    }
    (void)ok(use_case.execute_with_time(claim_request(Json("Rome")), at(1)));
    // The oracle hands out exactly one handle, and the pending row is keyed by it.
    ASSERT_EQ(oracle->handles_given.size(), 1u);
    const std::optional<PendingAdjudicationRow> row = pending_row(oracle->handles_given[0]);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->expires_at, c.want);
  }
}

TEST_F(IngestClaimTest, RecallReEntryAnswersWithTheClaimItRestatesAndStoresNothing) {
  const ClaimRef source = ingest(claim_request(Json("Paris")), at(0)).claim_ref;
  const Written before = written();

  IngestClaimRequest recall = claim_request(Json("Paris"), "city", ProvenanceLabel::recall_reentry());
  recall.derived_from = {source};
  const IngestClaimResponse response = ingest(recall, at(1));
  // The response is the restated source claim itself, and written() is unchanged, so nothing was
  // appended.
  EXPECT_EQ(response.claim_ref, source);
  EXPECT_EQ(response.disposition, Disposition::CommittedCheap);
  EXPECT_TRUE(response.contested_with.empty());
  EXPECT_EQ(written(), before);
}

TEST_F(IngestClaimTest, RecallReEntryWithoutSourceAnswersWithTheFirstInjectedClaim) {
  const ClaimRef served_first = ingest(claim_request(Json("Paris")), at(0)).claim_ref;
  const ClaimRef served_later = ingest(claim_request(Json(1), "age"), at(1)).claim_ref;
  append_entry(served_first, LedgerEventKind::ServedAsInjected, Disposition::CommittedCheap, at(2));
  append_entry(served_later, LedgerEventKind::ServedAsInjected, Disposition::CommittedCheap, at(3));
  const Written before = written();
  const IngestClaimResponse response = ingest(
      claim_request(Json("Oslo"), "home", ProvenanceLabel::recall_reentry()), at(4));
  // No source is named, so the answer is the claim served earliest (minute 2 against minute 3).
  // Its value and predicate need not match the request's.
  EXPECT_EQ(response.claim_ref, served_first);
  EXPECT_EQ(response.disposition, Disposition::CommittedCheap);
  EXPECT_EQ(written(), before);
}

TEST_F(IngestClaimTest, EachSourceGetsADerivedFromEdgeInOrder) {
  std::vector<ClaimRef> sources;
  for (const char* predicate : {"a", "b", "c"}) {
    sources.push_back(ingest(claim_request(Json(predicate), predicate), at(0)).claim_ref);
  }
  IngestClaimRequest request = claim_request(Json("derived"), "d");
  // The sources are given out of creation order, as c, a, b, to show that edges follow the request
  // order, not claim age.
  request.derived_from = {sources[2], sources[0], sources[1]};
  // Edges of the source claims are cleared first, so only the derived claim's edges are counted.
  store->appended_edges.clear();
  const ClaimRef derived = ingest(request, at(1)).claim_ref;

  // All three share one instant, so the write order shows only in the calls.
  const std::vector<ClaimEdge>& written_edges = store->appended_edges;
  ASSERT_EQ(written_edges.size(), 3u);
  for (std::size_t i = 0; i < written_edges.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(written_edges[i].from_claim_id, derived);
    EXPECT_EQ(written_edges[i].to_claim_id, request.derived_from[i]);
    EXPECT_EQ(written_edges[i].edge_kind, EdgeKind::DerivedFrom);
    EXPECT_EQ(written_edges[i].created_at, at(1));
    EXPECT_EQ(written_edges[i].agent_id, kAgent);
  }
  // And all three were stored.
  const std::vector<ClaimEdge> stored = edges_of(derived);
  ASSERT_EQ(stored.size(), 3u);
  for (const ClaimEdge& e : written_edges) {
    EXPECT_NE(std::find(stored.begin(), stored.end(), e), stored.end());
  }
  // The stored claim keeps derived_from in request order too.
  EXPECT_EQ(line("d")[0].derived_from, request.derived_from);
}

TEST_F(IngestClaimTest, AStoreFailureWritesNothing) {
  // A line with an incumbent (so the fold reads assertions) and a request with
  // one source (so an edge is written).
  const ClaimRef source = ingest(claim_request(Json("Paris")), at(0)).claim_ref;
  IngestClaimRequest request = claim_request(Json("Rome"));
  request.derived_from = {source};

  // Each store operation fails once in turn. Comparing written() before and after shows that no
  // partial write survives any of them.
  for (const char* operation :
       {"begin_atomic", "load_injected_claims", "known_claims", "load_subject_line",
        "load_ledger_for_claims", "load_validity_assertions_for", "append_claim",
        "append_ledger_entry", "append_claim_edge", "commit"}) {
    SCOPED_TRACE(operation);
    const Written before = written();
    store->schedule.fail_nth(operation);
    auto result = without_oracle().execute_with_time(request, at(1));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), MemError::Kind::Persistence);
    EXPECT_EQ(result.error().display(), std::string("Persistence error: injected failure: ") + operation);
    EXPECT_EQ(written(), before);
    expect_store_idle();
  }
  // Every read and append runs in the transaction: each failure between
  // begin and commit was followed by a rollback.
  EXPECT_EQ(store->schedule.count("rollback"), 8u);
}

TEST_F(IngestClaimTest, AFailedRollbackStillReportsTheAppendError) {
  // The append and the rollback both fail, and the error reported is the append's, not the
  // rollback's.
  store->schedule.fail_nth("append_ledger_entry");
  store->schedule.fail_nth("rollback");
  auto result = without_oracle().execute_with_time(claim_request(Json("Paris")), at(0));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Persistence error: injected failure: append_ledger_entry");
  // The dropped transaction is rolled back by the store itself.
  EXPECT_TRUE(line().empty());
  expect_store_idle();
}

// The claim, its ledger entry and its edge are committed before the oracle is called. An oracle
// failure therefore leaves the queued claim stored, while no pending row is inserted or attempted.
TEST_F(IngestClaimTest, OracleFailureKeepsTheQueuedClaimWithoutAPendingRow) {
  const ClaimRef source = ingest(claim_request(Json("Paris")), at(0)).claim_ref;
  auto oracle = std::make_shared<fakes::FailingOracle>();
  IngestClaimRequest request = claim_request(Json("Rome"));
  request.derived_from = {source};
  auto result = with_oracle(oracle).execute_with_time(request, at(1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), MemError::Kind::OracleFailure);
  EXPECT_EQ(result.error().display(), "Oracle port error: boom");
  EXPECT_EQ(oracle->calls, 1);

  const std::vector<Claim> stored = line();
  ASSERT_EQ(stored.size(), 2u);
  const ClaimRef queued = stored[1].claim_ref;
  const std::vector<LedgerEntry> entries = ledger_of(queued);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].disposition, Disposition::QueuedForAdjudication);
  EXPECT_EQ(edges_of(queued).size(), 1u);
  EXPECT_TRUE(open_rows().empty());
  EXPECT_EQ(pending->schedule.count("insert_pending"), 0u);
}

// The oracle was asked once and its answer was lost in the pending store. The queued claim
// remains, but no open row tracks it.
TEST_F(IngestClaimTest, PendingStoreFailureKeepsTheQueuedClaim) {
  auto oracle = std::make_shared<fakes::RecordingOracle>();
  (void)ok(with_oracle(oracle).execute_with_time(claim_request(Json("Paris")), at(0)));
  pending->schedule.fail_nth("insert_pending");
  auto result = with_oracle(oracle).execute_with_time(claim_request(Json("Rome")), at(1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), MemError::Kind::PendingStore);
  EXPECT_EQ(result.error().display(),
            "Pending-adjudication store error: injected failure: insert_pending");
  EXPECT_EQ(oracle->calls.size(), 1u);
  ASSERT_EQ(line().size(), 2u);
  EXPECT_EQ(ledger_of(line()[1].claim_ref).at(0).disposition, Disposition::QueuedForAdjudication);
  EXPECT_TRUE(open_rows().empty());
}

// Having an oracle is not enough: without a pending store, the claim is marked
// QueuedForAdjudication but the oracle is never called.
TEST_F(IngestClaimTest, QueuedClaimIsNotEscalatedWithoutAPendingStore) {
  auto oracle = std::make_shared<fakes::RecordingOracle>();
  IngestClaimUseCase use_case(calibration, store, oracle, nullptr);
  (void)ok(use_case.execute_with_time(claim_request(Json("Paris")), at(0)));
  const IngestClaimResponse queued = ok(use_case.execute_with_time(claim_request(Json("Rome")), at(1)));
  EXPECT_EQ(queued.disposition, Disposition::QueuedForAdjudication);
  EXPECT_EQ(queued.contested_with.size(), 1u);
  EXPECT_TRUE(oracle->calls.empty());
}

}  // namespace
}  // namespace vostrel
