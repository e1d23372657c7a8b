/*
 * Tests the truth engine's read-side rules: reducing ledger entries to one latest disposition per
 * claim, deciding claim liveness from validity assertions, and the fold that turns a subject
 * line's claims into statuses. The fold tests go through FoldTest::run, which pairs a
 * RecordingPersistence store, a recording session and the default calibration with one fixed
 * subject line. Each case therefore varies only the claims, the evaluation instant, an optional
 * valid-time instant and the disposition map. Bounds, cuts, extra claims and injected failures are
 * put into `store` before run is called, and the fold reads them from there. The expectations fix
 * fold order, current selection, conflict, trusted succession and each claim's standing.
 */
#include "core/engine/truth_engine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/engine_fixtures.h"
#include "fakes/recording_persistence.h"

namespace vostrel {
namespace {

using engine_test::assertion;
using engine_test::entry;
using engine_test::kAgent;
using engine_test::make_claim;
using engine_test::ref;
using engine_test::ts;
using engine_test::window;
using fakes::RecordingPersistence;

// Traced: for ref(1) the Feb 1 Superseded entry is the newest, so the Jan 15 Reinstated entry that
// is read after it does not replace it. For ref(2) both entries share Mar 1, so Contested, read
// first, stays. A claim with no entry gets no key at all.
TEST(LatestDispositionMapTest, LaterEntryWinsAndFirstWinsAmongEqualTimes) {
  const std::vector<LedgerEntry> entries = {
      entry(ref(1), Disposition::CommittedCheap, ts(2024, 1, 1)),
      entry(ref(1), Disposition::Superseded, ts(2024, 2, 1)),
      entry(ref(1), Disposition::Reinstated, ts(2024, 1, 15)),  // older, read later
      entry(ref(2), Disposition::Contested, ts(2024, 3, 1)),
      entry(ref(2), Disposition::Rejected, ts(2024, 3, 1)),     // same time, read later
  };
  const LatestDispositionMap map = build_latest_disposition_map(entries);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(ref(1)), Disposition::Superseded);
  EXPECT_EQ(map.at(ref(2)), Disposition::Contested);
  EXPECT_FALSE(map.contains(ref(3)));
}

// An assertion applies at `at` only when both its recording time and its own instant are at or
// before `at`. Traced: at 2024-03-20 the bound (recorded Feb 1, instant Jan 1) applies, but the
// reopen (recorded Mar 10, instant Apr 1) has not reached its instant, so the claim stays closed.
// At Apr 1 both apply, and the reopen, recorded later, wins even though the list gives it first.
TEST(ClaimLivenessTest, BoundsAndReopensApplyOnceRecordedAndReached) {
  const ClaimRef c = ref(1);
  const auto bound = assertion(c, AssertionKind::bound(ts(2024, 1, 1)), ts(2024, 2, 1));
  const auto reopen = assertion(c, AssertionKind::reopen(ts(2024, 4, 1)), ts(2024, 3, 10));
  const auto future_bound = assertion(c, AssertionKind::bound(ts(2025, 1, 1)), ts(2024, 2, 1));

  struct Case {
    const char* name;
    std::vector<ValidityAssertion> assertions;
    Timestamp at;
    bool want;
  };
  const Case cases[] = {
      {"no assertions", {}, ts(2024, 1, 1), true},
      {"bound recorded after `at` is ignored", {bound}, ts(2024, 1, 15), true},
      {"bound recorded and reached", {bound}, ts(2024, 3, 1), false},
      {"bound recorded exactly at `at`", {bound}, ts(2024, 2, 1), false},
      {"bound instant not reached yet", {future_bound}, ts(2024, 6, 1), true},
      {"bound reached at its own instant", {future_bound}, ts(2025, 1, 1), false},
      {"reopen not yet recorded", {bound, reopen}, ts(2024, 3, 5), false},
      {"reopen recorded, instant not reached", {bound, reopen}, ts(2024, 3, 20), false},
      {"reopen reached at its instant", {reopen, bound}, ts(2024, 4, 1), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(is_claim_live(k.assertions, k.at), k.want);
  }
}

TEST(ClaimLivenessTest, OrdersByRecordingTimeThenAssertionId) {
  const ClaimRef c = ref(1);
  const Timestamp when = ts(2024, 2, 1);
  // Given newest first: the walk must still end on the reopen recorded last.
  const std::vector<ValidityAssertion> newest_first = {
      assertion(c, AssertionKind::reopen(ts(2024, 1, 10)), ts(2024, 1, 20)),
      assertion(c, AssertionKind::bound(ts(2024, 1, 5)), ts(2024, 1, 6)),
  };
  EXPECT_TRUE(is_claim_live(newest_first, when));

  // Recorded at the same instant: the larger assertion id comes last and decides.
  const auto bound_low = assertion(c, AssertionKind::bound(ts(2024, 1, 1)), when, ref(1));
  const auto reopen_high = assertion(c, AssertionKind::reopen(ts(2024, 1, 1)), when, ref(2));
  // In both checks the list order is the reverse of the id order, so only the id tie-break can
  // produce each expected result.
  EXPECT_TRUE(is_claim_live({reopen_high, bound_low}, when));
  const auto bound_high = assertion(c, AssertionKind::bound(ts(2024, 1, 1)), when, ref(2));
  const auto reopen_low = assertion(c, AssertionKind::reopen(ts(2024, 1, 1)), when, ref(1));
  EXPECT_FALSE(is_claim_live({bound_high, reopen_low}, when));
}

// Runs fold over one fixed line of kAgent. The context borrows the fixture's store, session and
// calibration, so whatever a test has put into store is visible to the fold.
class FoldTest : public ::testing::Test {
 protected:
  PortResult<FoldResult> run(std::vector<Claim> claims, Timestamp at,
                             std::optional<Timestamp> valid_at = std::nullopt,
                             const LatestDispositionMap& latest = {}) {
    const FoldContext context{store, session, calibration};
    return fold(std::move(claims), context, SubjectLineRef{kAgent, "alice", "city"}, at, valid_at,
                latest);
  }

  // Refs of the current claims in the order current() yields them, so every expectation built on
  // it also checks ordering.
  static std::vector<ClaimRef> refs(const FoldResult& r) {
    std::vector<ClaimRef> out;
    for (const ClaimWithStatus* c : r.current()) out.push_back(c->claim.claim_ref);
    return out;
  }

  // Claim n gets transaction time 2024-01-n, so without trusted valid starts the claims fold in
  // the order of n.
  static Claim with_cardinality(std::uint8_t n, Cardinality cardinality) {
    Claim c = make_claim(ref(n), ts(2024, 1, n));
    c.cardinality = cardinality;
    return c;
  }

  RecordingPersistence store;
  fakes::RecordingSession session;
  EngineCalibration calibration = default_calibration();
  // Evaluation instant later than every transaction and recording time used below, so stored
  // assertions and cuts have all been recorded by then.
  const Timestamp now = ts(2024, 6, 1);
};

TEST_F(FoldTest, NoClaimsGiveNothing) {
  auto r = run({}, now);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->claims.empty());
  EXPECT_TRUE(r->current().empty());
  EXPECT_FALSE(r->has_conflict);
  EXPECT_FALSE(r->trusted_succession);
}

// A conflict needs two or more current claims and is absent only when all of them are SetValued. A
// single claim never conflicts, whatever its cardinality.
TEST_F(FoldTest, ConflictDependsOnTheCardinalitiesOfCurrentClaims) {
  using C = Cardinality;
  struct Case {
    const char* name;
    std::vector<Cardinality> cardinalities;
    bool want_conflict;
  };
  const Case cases[] = {
      {"one Functional claim", {C::Functional}, false},
      {"one Unknown claim", {C::Unknown}, false},
      {"two SetValued", {C::SetValued, C::SetValued}, false},
      {"three SetValued", {C::SetValued, C::SetValued, C::SetValued}, false},
      {"two Functional", {C::Functional, C::Functional}, true},
      {"SetValued and Unknown", {C::SetValued, C::Unknown}, true},
      {"SetValued and Functional", {C::SetValued, C::Functional}, true},
      {"two Unknown", {C::Unknown, C::Unknown}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Claim> claims;
    std::vector<ClaimRef> want;
    for (std::size_t i = 0; i < c.cardinalities.size(); ++i) {
      claims.push_back(with_cardinality(static_cast<std::uint8_t>(i + 1), c.cardinalities[i]));
      want.push_back(claims.back().claim_ref);
    }
    auto r = run(claims, now);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(refs(*r), want);  // unknown windows: nothing is a succession
    EXPECT_EQ(r->has_conflict, c.want_conflict);
    EXPECT_FALSE(r->trusted_succession);
    for (const ClaimWithStatus* s : r->current()) EXPECT_TRUE(s->is_live);
  }
}

// b is passed first, but a's trusted 2020 start folds it ahead. The two open windows overlap, so
// there is no succession, and because both are SetValued there is no conflict.
TEST_F(FoldTest, OverlappingSetValuedWindowsStandTogether) {
  Claim a = with_cardinality(1, Cardinality::SetValued);
  a.valid_time = window(ts(2020, 1, 1), std::nullopt, 0.9f);
  Claim b = with_cardinality(2, Cardinality::SetValued);
  b.valid_time = window(ts(2021, 1, 1), std::nullopt, 0.9f);
  auto r = run({b, a}, now);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(refs(*r), (std::vector<ClaimRef>{ref(1), ref(2)}));
  EXPECT_FALSE(r->has_conflict);
  EXPECT_FALSE(r->trusted_succession);
}

TEST_F(FoldTest, ATrustedSuccessionAnswersWithTheLiveClaimHoldingAtTheValidInstant) {
  // 2020-2021, then 2021 onwards; a third claim from March 2020 overlaps both.
  Claim first = make_claim(ref(1), ts(2024, 1, 1));
  first.valid_time = window(ts(2020, 1, 1), ts(2021, 1, 1), 0.9f);
  Claim second = make_claim(ref(2), ts(2024, 1, 2));
  second.valid_time = window(ts(2021, 1, 1), std::nullopt, 0.9f);
  Claim overlapping = make_claim(ref(3), ts(2024, 1, 3));
  overlapping.valid_time = window(ts(2020, 3, 1), std::nullopt, 0.9f);
  // A copy of second with confidence 0.69, which the default calibration treats as untrusted, as
  // the case below expects.
  Claim untrusted = second;
  untrusted.valid_time.valid_time_confidence = 0.69f;

  struct Case {
    const char* name;
    std::vector<Claim> claims;
    std::optional<Timestamp> valid_at;
    LatestDispositionMap latest;
    bool trusted;
    std::vector<ClaimRef> want;
  };
  // has_conflict is expected exactly when more than one claim is current. Traced: at 2021-01-01
  // first's end is exclusive, so only second holds. With no valid instant the fold uses `now`,
  // 2024-06-01, which falls inside second's open window. When overlapping is quarantined it is
  // left out of the succession check, so first and second still form a trusted succession.
  const Case cases[] = {
      {"inside the first window", {second, first}, ts(2020, 6, 1), {}, true, {ref(1)}},
      {"inside the second window", {second, first}, ts(2022, 1, 1), {}, true, {ref(2)}},
      {"at the boundary the later window holds", {second, first}, ts(2021, 1, 1), {}, true,
       {ref(2)}},
      {"before both: nothing is current", {second, first}, ts(2019, 1, 1), {}, true, {}},
      {"no valid instant: judged at `at`", {second, first}, std::nullopt, {}, true, {ref(2)}},
      // The untrusted claim sorts by its transaction time, after the trusted 2020 start.
      {"an untrusted window breaks the succession", {first, untrusted}, ts(2020, 6, 1), {}, false,
       {ref(1), ref(2)}},
      {"a claim out of belief takes no part", {first, second, overlapping}, ts(2020, 6, 1),
       {{ref(3), Disposition::Quarantined}}, true, {ref(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.claims, now, c.valid_at, c.latest);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->trusted_succession, c.trusted);
    EXPECT_EQ(refs(*r), c.want);
    EXPECT_EQ(r->has_conflict, c.want.size() > 1);
    // Every claim stays in the result, in fold order, whether current or not.
    EXPECT_EQ(r->claims.size(), c.claims.size());
  }
}

// A latest disposition of Quarantined, Superseded, Invalidated or Rejected makes the claim neither
// live nor current. Every other disposition, and a missing entry, leave it live. For this single
// claim, current is expected to match live in each case.
TEST_F(FoldTest, LatestDispositionDecidesLiveness) {
  struct Case {
    std::optional<Disposition> latest;
    bool live;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {Disposition::CommittedCheap, true},
      {Disposition::CommittedInferred, true},
      {Disposition::QueuedForAdjudication, true},
      {Disposition::Contested, true},
      {Disposition::PendingConflict, true},
      {Disposition::PendingReview, true},
      {Disposition::PendingLowConfidence, true},
      {Disposition::Reinstated, true},
      {Disposition::Quarantined, false},
      {Disposition::Superseded, false},
      {Disposition::Invalidated, false},
      {Disposition::Rejected, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latest ? std::string(name_of(*c.latest)) : "no entry");
    LatestDispositionMap latest;
    if (c.latest) latest.emplace(ref(1), *c.latest);
    auto r = run({make_claim(ref(1))}, now, std::nullopt, latest);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->claims.size(), 1u);
    EXPECT_EQ(r->claims[0].is_live, c.live);
    EXPECT_EQ(r->claims[0].is_current, c.live);
    EXPECT_EQ(r->claims[0].latest_disposition, c.latest);
  }
}

// Only the newest entry counts, so the later Reinstated overrides the earlier Superseded and the
// claim is current again.
TEST_F(FoldTest, ReinstatementAfterSupersessionRevivesTheClaim) {
  const std::vector<LedgerEntry> entries = {
      entry(ref(1), Disposition::CommittedCheap, ts(2024, 1, 1)),
      entry(ref(1), Disposition::Superseded, ts(2024, 2, 1)),
      entry(ref(1), Disposition::Reinstated, ts(2024, 3, 1)),
  };
  auto r = run({make_claim(ref(1))}, now, std::nullopt,
               build_latest_disposition_map(entries));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->current().size(), 1u);
  EXPECT_EQ(r->current()[0]->latest_disposition, Disposition::Reinstated);
}

// ref(1)'s bound takes effect at 2024-03-01 but is recorded on 2024-03-02. At noon on March 1 its
// instant has been reached but it is not yet recorded, so both claims are current. From March 2
// on, only ref(2) stays.
TEST_F(FoldTest, StoredBoundsCloseClaimsAtTheEvaluationInstant) {
  store.assertions.push_back(
      assertion(ref(1), AssertionKind::bound(ts(2024, 3, 1)), ts(2024, 3, 2)));
  // Another agent's assertion about the same identifier is not this line's.
  ValidityAssertion foreign = assertion(ref(2), AssertionKind::bound(ts(2024, 1, 1)), ts(2024, 1, 1));
  foreign.agent_id = "agent-2";
  // Kept in the store to show that the fold matches assertions on agent as well as on claim ref.
  // This bound from 2024-01-01 would otherwise close ref(2) in both runs.
  store.assertions.push_back(foreign);
  const std::vector<Claim> claims = {make_claim(ref(1), ts(2024, 1, 1)),
                                     make_claim(ref(2), ts(2024, 1, 2))};

  auto before = run(claims, ts(2024, 3, 1, 12));
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(refs(*before), (std::vector<ClaimRef>{ref(1), ref(2)}));

  auto after = run(claims, ts(2024, 3, 2));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(refs(*after), (std::vector<ClaimRef>{ref(2)}));
  EXPECT_FALSE(after->has_conflict);
}

// Without trusted valid starts these claims order by transaction time. ref(1) and ref(2) share Jan
// 1, so they order by ref.
TEST_F(FoldTest, ClaimsComeInFoldOrderWhateverTheirLoadingOrder) {
  auto r = run({make_claim(ref(3), ts(2024, 1, 3)), make_claim(ref(1), ts(2024, 1, 1)),
                make_claim(ref(2), ts(2024, 1, 1))},
               now);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(refs(*r), (std::vector<ClaimRef>{ref(1), ref(2), ref(3)}));
}

TEST_F(FoldTest, FailsWhenAssertionsCannotBeRead) {
  // A claim that a readable bound would close must never be shown live
  // because the read failed.
  store.assertions.push_back(
      assertion(ref(2), AssertionKind::bound(ts(2024, 1, 1)), ts(2024, 1, 1)));
  const std::vector<Claim> claims = {make_claim(ref(1), ts(2024, 1, 1)),
                                     make_claim(ref(2), ts(2024, 1, 2))};
  struct Case {
    const char* operation;
    std::size_t nth;
  };
  for (const Case& c : {Case{"load_validity_assertions_for_claims", 1},
                        Case{"load_validity_assertions_for", 1},
                        Case{"load_validity_assertions_for", 2}}) {
    SCOPED_TRACE(std::string(c.operation) + " #" + std::to_string(c.nth));
    // Each case fails the nth call of one read. The fold must then return the store's error
    // instead of a partial result, and the error text names the failed operation.
    store.fail(c.operation, c.nth);
    auto r = run(claims, now);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), std::string("injected failure: ") + c.operation);
  }
}

// A cut of `target` made at `recorded_at`, by `by` (a correction) or by a
// retraction when `by` is absent.
ValidTimeCut cut_of(const ClaimRef& target, std::optional<Timestamp> start,
                    std::optional<Timestamp> end, Timestamp recorded_at,
                    std::optional<ClaimRef> by = std::nullopt) {
  // Every cut built here shares the cut identifier ref(0xee) and kAgent. The remaining values go
  // in as target, correcting claim, start, end and recording time.
  return ValidTimeCut{ref(0xee), kAgent, target, by, start, end, recorded_at};
}

TEST_F(FoldTest, CutsApplyOnceRecordedAndWhileTheCorrectingClaimIsLive) {
  // 1 holds from 2020 on; 2, from 2022 on, corrects it from 2022 (recorded
  // 2024-03-01): together a succession once the cut applies.
  Claim first = make_claim(ref(1), ts(2024, 1, 1));
  first.valid_time = window(ts(2020, 1, 1), std::nullopt, 0.9f);
  Claim second = make_claim(ref(2), ts(2024, 3, 1));
  second.valid_time = window(ts(2022, 1, 1), std::nullopt, 0.9f);
  second.fact.value = Json("Rome");
  // The claims and the cut go into the store, where the fold reads them. The claims are also
  // passed to run directly.
  store.claims = {first, second};
  store.cuts = {cut_of(ref(1), ts(2022, 1, 1), std::nullopt, ts(2024, 3, 1), ref(2))};

  struct Case {
    const char* name;
    Timestamp at;
    std::optional<Timestamp> valid_at;
    LatestDispositionMap latest;
    std::vector<ClaimRef> want;
    bool succession;
  };
  // Traced: once the cut is recorded, it trims first to [2020, 2022), and second starts at 2022.
  // The windows are then apart, so a valid instant picks exactly one claim. At 2024-02-01 the cut
  // is not yet recorded, first stays open-ended and overlaps second, so both are current. With
  // ref(2) superseded the cut is ignored and ref(1) stands alone; the test expects no succession
  // flag in that case.
  const Case cases[] = {
      {"cut applies: 2021 answers with the first", now, ts(2021, 1, 1), {}, {ref(1)}, true},
      {"cut applies: 2023 answers with the second", now, ts(2023, 1, 1), {}, {ref(2)}, true},
      {"before the cut is recorded the two overlap", ts(2024, 2, 1), ts(2023, 1, 1), {},
       {ref(1), ref(2)}, false},
      {"a correcting claim out by disposition cuts nothing", now, ts(2021, 1, 1),
       {{ref(2), Disposition::Superseded}}, {ref(1)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run({first, second}, c.at, c.valid_at, c.latest);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(refs(*r), c.want);
    EXPECT_EQ(r->trusted_succession, c.succession);
  }
}

// Every claim keeps a standing, and r->claims lists them in fold order whatever the input order.
// ref(1) to ref(4) sort by their trusted starts, 2020 to 2023. ref(5) sets no window and falls
// back to its 2024-01-05 transaction time, so it comes last.
TEST_F(FoldTest, StandingsFollowTheFoldsDecisionsInFoldOrder) {
  Claim corrected = make_claim(ref(1), ts(2024, 1, 1));  // nothing left after its cut
  corrected.valid_time = window(ts(2020, 1, 1), ts(2021, 1, 1), 0.9f);
  Claim earlier = make_claim(ref(2), ts(2024, 1, 2));
  earlier.valid_time = window(ts(2021, 1, 1), ts(2022, 1, 1), 0.9f);
  Claim later = make_claim(ref(3), ts(2024, 1, 3));
  later.valid_time = window(ts(2022, 1, 1), std::nullopt, 0.9f);
  Claim bounded = make_claim(ref(4), ts(2024, 1, 4));
  bounded.valid_time = window(ts(2023, 1, 1), ts(2023, 2, 1), 0.9f);
  Claim rejected = make_claim(ref(5), ts(2024, 1, 5));
  store.claims = {corrected, earlier, later, bounded, rejected};
  // The first cut has no start, no end and no correcting claim, so it retracts all of ref(1)'s
  // window. The second cut trims ref(3) from 2030 on.
  store.cuts = {cut_of(ref(1), std::nullopt, std::nullopt, ts(2024, 2, 1)),
                cut_of(ref(3), ts(2030, 1, 1), std::nullopt, ts(2024, 2, 1))};
  // The bound reaches ref(4) on 2024-01-10, before `now`, so ref(4) is out by validity even though
  // its window lies in 2023.
  store.assertions = {assertion(ref(4), AssertionKind::bound(ts(2024, 1, 10)), ts(2024, 1, 10))};
  const LatestDispositionMap latest{{ref(5), Disposition::Rejected}};

  // At valid instant 2021-06-01 only ref(2)'s window [2021, 2022) holds. ref(3) is live with
  // window [2022, 2030) but is not selected.
  auto r = run({rejected, bounded, later, earlier, corrected}, now, ts(2021, 6, 1), latest);
  ASSERT_TRUE(r.has_value());
  std::vector<std::pair<ClaimRef, Standing>> got;
  for (const ClaimWithStatus& c : r->claims) got.emplace_back(c.claim.claim_ref, c.standing);
  const std::vector<std::pair<ClaimRef, Standing>> want{
      {ref(1), Standing::OutByCorrection},  {ref(2), Standing::Current},
      {ref(3), Standing::LiveNotSelected},  {ref(4), Standing::OutByValidity},
      {ref(5), Standing::OutByDisposition},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(r->claims[0].effective_valid_time.empty());
  EXPECT_EQ(r->claims[2].effective_valid_time,
            (std::vector<ValidPiece>{{ts(2022, 1, 1), ts(2030, 1, 1)}}));
  EXPECT_EQ(r->claims[4].latest_disposition, Disposition::Rejected);
}

}  // namespace
}  // namespace vostrel
