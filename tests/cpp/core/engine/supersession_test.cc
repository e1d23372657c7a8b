/*
 * Tests the supersession writes made to a persistence store within a transaction: a validity
 * assertion bounding the superseded claim at bound_at, a ledger entry marking it Superseded, and a
 * PendingReview ledger entry for each direct DependsOn dependent. RecordingPersistence logs call
 * names and written records in order, and can fail the nth call of a named operation. With it the
 * tests check content, order and how far writing got. execute returns how many dependents it
 * flagged and records the event as supersession, while bound_and_supersede takes the event name
 * from its caller.
 */
#include "core/engine/supersession.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/engine_fixtures.h"
#include "fakes/recording_persistence.h"

namespace vostrel {
namespace {

using engine_test::kAgent;
using engine_test::ref;
using engine_test::ts;
using fakes::RecordingPersistence;
using fakes::RecordingTxn;

const ClaimRef kSuperseded = ref(0x51);
const ClaimRef kOverturning = ref(0x52);

// The last field is the time every written record carries as asserted_at or recorded_at; bound_at
// defaults to a time with a 250 ms fraction.
SupersessionInput input(Timestamp bound_at = ts(2024, 5, 3, 10, 15, 0, 250'000'000)) {
  return SupersessionInput{kAgent, kSuperseded, kOverturning, bound_at, ts(2024, 6, 1, 8)};
}

ClaimEdge edge(ClaimRef from, ClaimRef to, EdgeKind kind) {
  return ClaimEdge{Uuid::new_random(), kAgent, from, to, kind, ts(2024, 1, 1)};
}

std::string overturning_text() { return kOverturning.to_string(); }
std::string superseded_text() { return kSuperseded.to_string(); }

TEST(SupersessionTest, WritesTheBoundAndTheSupersededEntry) {
  RecordingPersistence store;
  RecordingTxn txn(kAgent);
  auto flagged = supersession::execute(store, txn, input(), {});
  ASSERT_TRUE(flagged.has_value()) << flagged.error().display();
  EXPECT_EQ(*flagged, 0u);
  // The assertion is written before the ledger entry, and with no edges nothing else is written.
  EXPECT_EQ(store.calls,
            (std::vector<std::string>{"append_validity_assertion", "append_ledger_entry"}));

  ASSERT_EQ(store.assertions.size(), 1u);
  const ValidityAssertion& a = store.assertions[0];
  EXPECT_EQ(a.agent_id, kAgent);
  EXPECT_EQ(a.target_claim_id, kSuperseded);
  EXPECT_EQ(a.kind, AssertionKind::bound(ts(2024, 5, 3, 10, 15, 0, 250'000'000)));
  EXPECT_EQ(a.provenance, ProvenanceLabel::external(ExternalKind::ExternalFirstHand));
  // The bound is recorded as external first-hand with full value and valid-time confidence.
  EXPECT_EQ(a.value_confidence, 1.0f);
  EXPECT_EQ(a.valid_time_confidence, 1.0f);
  EXPECT_EQ(a.asserted_at, ts(2024, 6, 1, 8));
  EXPECT_EQ(a.assertion_id.to_string()[14], '4');

  ASSERT_EQ(store.ledger.size(), 1u);
  const LedgerEntry& e = store.ledger[0];
  EXPECT_EQ(e.agent_id, kAgent);
  EXPECT_EQ(e.claim_ref, kSuperseded);
  EXPECT_EQ(e.event_kind, LedgerEventKind::ValidityAsserted);
  EXPECT_EQ(e.disposition, Disposition::Superseded);
  EXPECT_EQ(e.recorded_at, ts(2024, 6, 1, 8));
  EXPECT_NE(e.entry_id, a.assertion_id);
  ASSERT_TRUE(e.rationale.has_value());
  // The rationale holds the bound in offset form with milliseconds, the event name and the
  // overturning claim's id.
  EXPECT_EQ(write_json(*e.rationale),
            R"({"bound_at":"2024-05-03T10:15:00.250+00:00","event":"supersession",)"
            R"("overturning_claim":")" + overturning_text() + R"("})");
}

TEST(SupersessionTest, WritesAWholeSecondBoundWithoutAFraction) {
  RecordingPersistence store;
  RecordingTxn txn(kAgent);
  ASSERT_TRUE(supersession::execute(store, txn, input(ts(2024, 5, 3, 10, 15)), {}).has_value());
  ASSERT_EQ(store.ledger.size(), 1u);
  EXPECT_EQ(store.ledger[0].rationale->get().at("bound_at"), "2024-05-03T10:15:00+00:00");
}

TEST(SupersessionTest, BoundingCarriesTheCallersEvent) {
  RecordingPersistence store;
  RecordingTxn txn(kAgent);
  ASSERT_TRUE(
      supersession::bound_and_supersede(store, txn, input(), {}, "adjudication_overturn")
          .has_value());
  ASSERT_EQ(store.ledger.size(), 1u);
  EXPECT_EQ(store.ledger[0].rationale->get().at("event"), "adjudication_overturn");
}

TEST(SupersessionTest, FlagsEachDirectDependentOnceInEdgeOrder) {
  const ClaimRef d1 = ref(0xd1), d2 = ref(0xd2), d3 = ref(0xd3), d4 = ref(0xd4), other = ref(0xee);
  // Only DependsOn edges that point at the superseded claim count. Edges from it, lineage,
  // supersession and exclusion edges, and dependents of dependents (d4 on d2) are ignored. d2 has
  // two edges but is flagged once, and it comes before d1 because it is met first.
  const std::vector<ClaimEdge> edges = {
      edge(d2, kSuperseded, EdgeKind::DependsOn),
      edge(kSuperseded, other, EdgeKind::DependsOn),      // the superseded claim depends on another
      edge(d3, kSuperseded, EdgeKind::DerivedFrom),       // lineage is not dependency
      edge(d3, kSuperseded, EdgeKind::Supersedes),
      edge(d3, kSuperseded, EdgeKind::MutualExclusion),
      edge(d4, d2, EdgeKind::DependsOn),                  // a dependent of a dependent
      edge(d1, kSuperseded, EdgeKind::DependsOn),
      edge(d2, kSuperseded, EdgeKind::DependsOn),         // second edge, same dependent
  };

  RecordingPersistence store;
  RecordingTxn txn(kAgent);
  auto flagged = supersession::execute(store, txn, input(), edges);
  ASSERT_TRUE(flagged.has_value()) << flagged.error().display();
  EXPECT_EQ(*flagged, 2u);
  ASSERT_EQ(store.ledger.size(), 3u);
  EXPECT_EQ(store.ledger[0].claim_ref, kSuperseded);

  const std::string cascade = R"({"event":"depends_on_cascade","overturning_claim":")" +
                              overturning_text() + R"(","superseded_parent":")" +
                              superseded_text() + R"("})";
  const ClaimRef want[] = {d2, d1};
  // Every ledger entry gets its own id, so the set ends with three members.
  std::set<Uuid> ids{store.ledger[0].entry_id};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const LedgerEntry& e = store.ledger[i + 1];
    EXPECT_EQ(e.claim_ref, want[i]);
    EXPECT_EQ(e.agent_id, kAgent);
    EXPECT_EQ(e.event_kind, LedgerEventKind::DependentFlaggedPendingReview);
    EXPECT_EQ(e.disposition, Disposition::PendingReview);
    EXPECT_EQ(e.recorded_at, ts(2024, 6, 1, 8));
    ASSERT_TRUE(e.rationale.has_value());
    EXPECT_EQ(write_json(*e.rationale), cascade);
    ids.insert(e.entry_id);
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(store.assertions.size(), 1u);
  // The cascade adds ledger entries only and writes no edges.
  EXPECT_TRUE(store.edges.empty());
}

TEST(SupersessionTest, StopsAtTheFirstFailedWrite) {
  const std::vector<ClaimEdge> edges = {edge(ref(0xd1), kSuperseded, EdgeKind::DependsOn),
                                        edge(ref(0xd2), kSuperseded, EdgeKind::DependsOn),
                                        edge(ref(0xd3), kSuperseded, EdgeKind::DependsOn)};
  struct Case {
    const char* operation;
    std::size_t nth;
    std::size_t assertions_written;
    std::size_t entries_written;
  };
  // Writing stops at the failed call. Failing the assertion writes nothing, failing the first
  // ledger entry leaves just the assertion, and failing the third leaves the assertion, the
  // Superseded entry and d1's entry. The call log also holds the failed call, hence the +1.
  for (const Case& c : {Case{"append_validity_assertion", 1, 0, 0},
                        Case{"append_ledger_entry", 1, 1, 0},
                        Case{"append_ledger_entry", 3, 1, 2}}) {
    SCOPED_TRACE(std::string(c.operation) + " #" + std::to_string(c.nth));
    RecordingPersistence store;
    store.fail(c.operation, c.nth);
    RecordingTxn txn(kAgent);
    auto flagged = supersession::execute(store, txn, input(), edges);
    ASSERT_FALSE(flagged.has_value());
    EXPECT_EQ(flagged.error().display(), std::string("injected failure: ") + c.operation);
    EXPECT_EQ(store.assertions.size(), c.assertions_written);
    EXPECT_EQ(store.ledger.size(), c.entries_written);
    EXPECT_EQ(store.calls.size(), c.assertions_written + c.entries_written + 1);
  }
}

}  // namespace
}  // namespace vostrel
