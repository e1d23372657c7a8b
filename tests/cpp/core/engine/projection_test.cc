/*
 * Tests project, which turns a fold of current claims into a BeliefProjection, and
 * currency_state_at, which grades one transaction time against the calibration. currency_state_at
 * measures whole seconds of age against the fresh and decay day limits, which the default
 * calibration sets to 30 and 90 days. project picks a primary for one claim or alternatives for
 * several, takes status from the fold's conflict flag, the caller's contested flag and the window,
 * reports currency and criticality, derives a staleness flag, and raises markers from the claims
 * and ledger entries. Every projection here uses the fixed kNow and the default calibration.
 */
#include "core/engine/projection.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/engine_fixtures.h"

namespace vostrel {
namespace {

using engine_test::entry;
using engine_test::make_claim;
using engine_test::plus_seconds;
using engine_test::ref;
using engine_test::ts;
using engine_test::window;

// Seconds per day, used to express the day limits as ages: 30 days is 2,592,000 s and 90 days is
// 7,776,000 s.
constexpr std::int64_t kDay = 86'400;
const Timestamp kNow = ts(2024, 9, 1, 12);

// A claim recorded `age_seconds` before kNow.
Claim aged(std::uint8_t n, std::int64_t age_seconds) {
  Claim c = make_claim(ref(n), plus_seconds(kNow, -age_seconds));
  // A window with a known start keeps these claims out of TimingUncertain, which needs both bounds
  // missing.
  c.valid_time = window(ts(2020, 1, 1), std::nullopt, 0.9f);
  return c;
}

FoldResult fold_of(std::vector<Claim> claims, bool has_conflict = false) {
  FoldResult f;
  // Claims keep the given order, which the projection reproduces in its alternatives.
  for (Claim& c : claims) f.claims.push_back(ClaimWithStatus{std::move(c), true, std::nullopt, true});
  f.has_conflict = has_conflict;
  return f;
}

BeliefProjection project_now(const FoldResult& f, bool contested = false,
                             const std::vector<LedgerEntry>& entries = {}) {
  return project(f, entries, kNow, default_calibration(), contested);
}

TEST(CurrencyTest, CountsWholeSecondsOfAgeAgainstTheDayLimits) {
  struct Case {
    const char* name;
    std::int64_t seconds;
    std::int64_t nanos;
    CurrencyState want;
  };
  const Case cases[] = {
      {"refreshed just now", 0, 0, CurrencyState::Fresh},
      {"refreshed in the future", -400 * kDay, 0, CurrencyState::Fresh},
      {"one second short of 30 days", 2'591'999, 0, CurrencyState::Fresh},
      {"a fraction short of 30 days truncates down", 2'591'999, 999'999'999, CurrencyState::Fresh},
      {"exactly 30 days", 2'592'000, 0, CurrencyState::AgingUnconfirmed},
      {"45 days", 45 * kDay, 0, CurrencyState::AgingUnconfirmed},
      {"one second short of 90 days", 7'775'999, 0, CurrencyState::AgingUnconfirmed},
      {"a fraction short of 90 days", 7'775'999, 500'000'000, CurrencyState::AgingUnconfirmed},
      {"exactly 90 days", 7'776'000, 0, CurrencyState::Decayed},
      {"years", 3'000 * kDay, 0, CurrencyState::Decayed},
  };
  // The refresh time has a 0.75 s fraction and age is truncated to whole seconds, so 2,591,999 s
  // plus 999,999,999 ns still counts as 2,591,999 and stays Fresh; a negative age, a refresh after
  // now, is Fresh too.
  const Timestamp refreshed = ts(2024, 1, 1, 0, 0, 0, 750'000'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Timestamp now = plus_seconds(refreshed, c.seconds, c.nanos);
    EXPECT_EQ(currency_state_at(refreshed, now, default_calibration()), c.want);
  }
}

TEST(CurrencyTest, ReadsTheDayLimitsFromTheCalibration) {
  EngineCalibration calibration = default_calibration();
  calibration.currency_fresh_days = 1;
  calibration.currency_decay_days = 2;
  const Timestamp t = ts(2024, 1, 1);
  // Each limit takes effect at exactly its number of days: with limits of 1 and 2, 86,399 s is
  // Fresh, 86,400 s is AgingUnconfirmed and 172,800 s is Decayed.
  EXPECT_EQ(currency_state_at(t, plus_seconds(t, kDay - 1), calibration), CurrencyState::Fresh);
  EXPECT_EQ(currency_state_at(t, plus_seconds(t, kDay), calibration),
            CurrencyState::AgingUnconfirmed);
  EXPECT_EQ(currency_state_at(t, plus_seconds(t, 2 * kDay), calibration), CurrencyState::Decayed);
}

TEST(ProjectionTest, NothingCurrentIsNoBelief) {
  // An empty fold yields NoBelief with Decayed currency, Low criticality and a stale flag whose
  // reason is fixed text rather than a timestamp.
  const BeliefProjection p = project_now(FoldResult{});
  EXPECT_EQ(p.status, BeliefStatus::NoBelief);
  EXPECT_FALSE(p.primary.has_value());
  EXPECT_TRUE(p.alternatives.empty());
  EXPECT_EQ(p.currency, CurrencyState::Decayed);
  EXPECT_EQ(p.criticality, Criticality::Low);
  EXPECT_EQ(p.staleness, (StalenessFlag{true, "no live claim"}));
  EXPECT_TRUE(p.markers.empty());
}

TEST(ProjectionTest, ASingleClaimIsThePrimaryWithItsCurrency) {
  struct Case {
    const char* name;
    std::int64_t age_seconds;
    CurrencyState currency;
    StalenessFlag staleness;
  };
  // Only Decayed sets the stale bit; AgingUnconfirmed gives a reason without it and Fresh gives
  // neither. 90 days before kNow is 2024-06-03 12:00, the time shown in the decayed reason.
  const Case cases[] = {
      {"10 days", 10 * kDay, CurrencyState::Fresh, {false, std::nullopt}},
      {"45 days", 45 * kDay, CurrencyState::AgingUnconfirmed,
       {false, "aging unconfirmed: asserted long ago, not yet reconfirmed"}},
      {"exactly 90 days", 90 * kDay, CurrencyState::Decayed,
       {true, "currency decayed: last refreshed at 2024-06-03T12:00:00+00:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Claim claim = aged(1, c.age_seconds);
    claim.criticality = Criticality::High;
    const BeliefProjection p = project_now(fold_of({claim}));
    EXPECT_EQ(p.status, BeliefStatus::Resolved);  // staleness never changes the status
    ASSERT_TRUE(p.primary.has_value());
    EXPECT_EQ(p.primary->claim_ref, ref(1));
    EXPECT_EQ(p.primary->currency_signal,
              (CurrencySignal{claim.transaction_time, c.currency, 0}));
    EXPECT_TRUE(p.alternatives.empty());
    EXPECT_EQ(p.currency, c.currency);
    EXPECT_EQ(p.criticality, Criticality::High);
    EXPECT_EQ(p.staleness, c.staleness);
    EXPECT_TRUE(p.markers.empty());
  }
}

TEST(ProjectionTest, DecayedReasonUsesTheOffsetFormWithFraction) {
  // The decayed reason prints the transaction time with its millisecond fraction and an explicit
  // +00:00 offset.
  Claim claim = make_claim(ref(1), ts(2024, 5, 3, 10, 15, 0, 250'000'000));
  const BeliefProjection p = project_now(fold_of({claim}));
  EXPECT_EQ(p.staleness.reason,
            "currency decayed: last refreshed at 2024-05-03T10:15:00.250+00:00");
}

TEST(ProjectionTest, CallersContestedFlagKeepsASingleBeliefPrimary) {
  // One claim under the caller's contested flag becomes Contested yet keeps its claim as primary,
  // with no alternatives.
  const BeliefProjection p = project_now(fold_of({aged(1, kDay)}), /*contested=*/true);
  EXPECT_EQ(p.status, BeliefStatus::Contested);
  EXPECT_EQ(p.markers, (std::vector<Marker>{Marker::Contested}));
  ASSERT_TRUE(p.primary.has_value());
  EXPECT_TRUE(p.alternatives.empty());
}

TEST(ProjectionTest, SeveralCurrentClaimsBecomeAlternatives) {
  struct Case {
    const char* name;
    bool has_conflict;
    BeliefStatus status;
    std::vector<Marker> markers;
  };
  const Case cases[] = {
      {"conflicting claims", true, BeliefStatus::Contested, {Marker::Contested}},
      {"a set of compatible values", false, BeliefStatus::Resolved, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first claim in fold order is 45 days old and Critical, the second 5 days old and Low;
    // the line reports AgingUnconfirmed and Critical, and only the fold's has_conflict decides
    // between Contested and Resolved.
    Claim older = aged(1, 45 * kDay);
    older.criticality = Criticality::Critical;
    Claim newer = aged(2, 5 * kDay);
    newer.criticality = Criticality::Low;
    const BeliefProjection p = project_now(fold_of({older, newer}, c.has_conflict));
    EXPECT_EQ(p.status, c.status);
    EXPECT_FALSE(p.primary.has_value());
    ASSERT_EQ(p.alternatives.size(), 2u);
    EXPECT_EQ(p.alternatives[0].claim_ref, ref(1));
    EXPECT_EQ(p.alternatives[1].claim_ref, ref(2));
    // Each alternative carries its own currency; the line's is the first one's.
    EXPECT_EQ(p.alternatives[0].currency_signal.state, CurrencyState::AgingUnconfirmed);
    EXPECT_EQ(p.alternatives[1].currency_signal.state, CurrencyState::Fresh);
    EXPECT_EQ(p.currency, CurrencyState::AgingUnconfirmed);
    EXPECT_EQ(p.criticality, Criticality::Critical);
    // Unlike a single aging claim, several alternatives give no staleness reason.
    EXPECT_EQ(p.staleness, (StalenessFlag{false, std::nullopt}));
    EXPECT_EQ(p.markers, c.markers);
  }
}

TEST(ProjectionTest, AFullyUnknownWindowMakesTimingUncertain) {
  struct Case {
    const char* name;
    ValidTime valid_time;
    BeliefStatus want;
  };
  // Only a window with neither bound is TimingUncertain, whatever its confidence; one known bound
  // resolves even at zero confidence.
  const Case cases[] = {
      {"no start, no end", window(std::nullopt, std::nullopt, 0.9f), BeliefStatus::TimingUncertain},
      {"only an end", window(std::nullopt, ts(2030, 1, 1), 0.0f), BeliefStatus::Resolved},
      {"only a start", window(ts(2020, 1, 1), std::nullopt, 0.0f), BeliefStatus::Resolved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Claim claim = aged(1, kDay);
    claim.valid_time = c.valid_time;
    EXPECT_EQ(project_now(fold_of({claim})).status, c.want);
  }
}

TEST(ProjectionTest, MarkersFollowTheirFixedOrder) {
  Claim recall = aged(1, kDay);
  recall.provenance = ProvenanceLabel::recall_reentry();
  Claim deep = aged(2, kDay);
  deep.external_anchor.derivation_depth = 4;
  deep.cardinality = Cardinality::SetValued;
  recall.cardinality = Cardinality::SetValued;
  // PendingReview needs an entry that names a claim in the fold, has the PendingReview disposition
  // and has the DependentFlaggedPendingReview event; each of the three entries below misses one of
  // these.
  const LedgerEntry flagged = entry(ref(2), Disposition::PendingReview, ts(2024, 8, 1),
                                    LedgerEventKind::DependentFlaggedPendingReview);
  const LedgerEntry other_claim = entry(ref(9), Disposition::PendingReview, ts(2024, 8, 1),
                                        LedgerEventKind::DependentFlaggedPendingReview);
  const LedgerEntry other_disposition = entry(ref(2), Disposition::Contested, ts(2024, 8, 1),
                                              LedgerEventKind::DependentFlaggedPendingReview);
  const LedgerEntry other_event = entry(ref(2), Disposition::PendingReview, ts(2024, 8, 1),
                                        LedgerEventKind::ClaimCommitted);
  Claim depth3 = aged(3, kDay);
  // Depth 3 raises no marker while depth 4 raises LowDerivationAnchor, so the marker needs a depth
  // above 3.
  depth3.external_anchor.derivation_depth = 3;

  struct Case {
    const char* name;
    std::vector<Claim> claims;
    bool contested;
    std::vector<LedgerEntry> entries;
    std::vector<Marker> want;
  };
  // Markers always come out as Contested, PendingReview, RecallTainted, LowDerivationAnchor, and a
  // recall re-entry provenance raises RecallTainted. A later entry for the same claim with another
  // disposition does not cancel an earlier flag.
  const Case cases[] = {
      {"all four", {recall, deep}, true, {flagged},
       {Marker::Contested, Marker::PendingReview, Marker::RecallTainted,
        Marker::LowDerivationAnchor}},
      {"recall re-entry at depth 4", {[&] {
         Claim c = recall;
         c.external_anchor.derivation_depth = 4;
         return c;
       }()},
       false, {}, {Marker::RecallTainted, Marker::LowDerivationAnchor}},
      {"depth at the anchor limit raises nothing", {depth3}, false, {}, {}},
      {"review flag on a claim that is not current", {deep}, false, {other_claim},
       {Marker::LowDerivationAnchor}},
      {"flag event without the review disposition", {deep}, false, {other_disposition},
       {Marker::LowDerivationAnchor}},
      {"review disposition from another event", {deep}, false, {other_event},
       {Marker::LowDerivationAnchor}},
      {"any flag entry counts, not only the latest", {deep}, false,
       {flagged, entry(ref(2), Disposition::CommittedCheap, ts(2024, 8, 20))},
       {Marker::PendingReview, Marker::LowDerivationAnchor}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(project_now(fold_of(c.claims), c.contested, c.entries).markers, c.want);
  }
}

}  // namespace
}  // namespace vostrel
