/*
 * Tests stamp, which turns an UnstampedClaim into a Claim by copying its fields, adding a fresh
 * random claim_ref and taking the given timestamp as transaction_time. Each test starts from the
 * fully populated unstamped() claim and changes one thing. A missing provenance label is the only
 * input these tests see rejected. An empty subject, a backwards window and out-of-range
 * confidences all pass through unchanged.
 */
#include "core/engine/gateway.h"

#include <gtest/gtest.h>

#include "core/engine/engine_fixtures.h"

namespace vostrel {
namespace {

using engine_test::ref;
using engine_test::ts;

// Every field gets a distinct, non-default value so the copy test can tell a dropped or swapped
// field from a copied one.
UnstampedClaim unstamped() {
  UnstampedClaim u;
  u.agent_id = "agent-1";
  u.fact = Fact{"alice", "city", Json{{"name", "Paris"}}};
  u.derived_from = {ref(7), ref(3)};
  u.external_anchor = ExternalAnchor{ref(9), 2};
  u.metadata = Json{{"note", 1}};
  u.confidence = Confidence{0.9f, 0.8f};
  u.cardinality = Cardinality::SetValued;
  u.criticality = Criticality::High;
  u.provenance = ProvenanceLabel::model_derived();
  return u;
}

TEST(StampTest, RefusesAClaimWithoutProvenance) {
  UnstampedClaim u = unstamped();
  // Provenance is the one field stamp itself checks here; both the error kind and its exact
  // display text are pinned.
  u.provenance.reset();
  auto stamped = stamp(u, ts(2024, 5, 3));
  ASSERT_FALSE(stamped.has_value());
  EXPECT_EQ(stamped.error().kind(), MemError::Kind::MissingProvenance);
  EXPECT_EQ(stamped.error().display(),
            "Missing or untyped provenance on write: claim cannot be committed without a "
            "provenance label");
}

TEST(StampTest, CopiesTheFieldsAndGivesIdentityAndTransactionTime) {
  // The 250 ms fraction checks that transaction_time keeps sub-second precision instead of being
  // cut to whole seconds.
  const Timestamp tx = ts(2024, 5, 3, 10, 15, 0, 250'000'000);
  ValidTime given;
  given.start = ts(2020, 3, 1);
  given.valid_time_confidence = 0.8f;
  given.start_granularity = DateGranularity::Month;
  UnstampedClaim u = unstamped();
  u.valid_time = given;

  auto stamped = stamp(u, tx);
  ASSERT_TRUE(stamped.has_value()) << stamped.error().display();
  const Claim& c = *stamped;
  EXPECT_EQ(c.transaction_time, tx);
  EXPECT_EQ(c.valid_time, given);
  EXPECT_EQ(c.agent_id, "agent-1");
  EXPECT_EQ(write_json(c.fact.value), R"({"name":"Paris"})");
  EXPECT_EQ(c.derived_from, (std::vector<ClaimRef>{ref(7), ref(3)}));
  EXPECT_EQ(c.external_anchor, (ExternalAnchor{ref(9), 2}));
  ASSERT_TRUE(c.metadata.has_value());
  EXPECT_EQ(write_json(*c.metadata), R"({"note":1})");
  EXPECT_EQ(c.confidence, (Confidence{0.9f, 0.8f}));
  EXPECT_EQ(c.cardinality, Cardinality::SetValued);
  EXPECT_EQ(c.criticality, Criticality::High);
  EXPECT_EQ(c.provenance, ProvenanceLabel::model_derived());
  EXPECT_FALSE(c.snapshot_schema_version.has_value());
  // The claim_ref prints as a 36-character UUID whose index 14 holds the version digit, '4' for a
  // randomly generated one.
  const std::string text = c.claim_ref.to_string();
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');
}

TEST(StampTest, GivesTheEmptyWindowWhenNoneWasGiven) {
  auto stamped = stamp(unstamped(), ts(2024, 5, 3));
  ASSERT_TRUE(stamped.has_value());
  // With no window given, the claim gets a default ValidTime: no bounds, zero confidence and no
  // granularities.
  EXPECT_EQ(stamped->valid_time, ValidTime{});
  EXPECT_FALSE(stamped->valid_time.start.has_value());
  EXPECT_FALSE(stamped->valid_time.end.has_value());
  EXPECT_EQ(stamped->valid_time.valid_time_confidence, 0.0f);
  EXPECT_FALSE(stamped->valid_time.start_granularity.has_value());
  EXPECT_FALSE(stamped->valid_time.end_granularity.has_value());
}

TEST(StampTest, EqualInputsGetDistinctIdentitiesAndTheSameTime) {
  const Timestamp tx = ts(2024, 5, 3);
  auto first = stamp(unstamped(), tx);
  auto second = stamp(unstamped(), tx);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Identity comes from randomness, not content, so equal inputs stamped at the same instant
  // differ only in claim_ref.
  EXPECT_NE(first->claim_ref, second->claim_ref);
  EXPECT_EQ(first->transaction_time, second->transaction_time);
}

TEST(StampTest, LeavesJudgementToTheGate) {
  // Empty subject, backwards window and out-of-range confidence all pass.
  UnstampedClaim u = unstamped();
  u.fact.subject = "";
  u.valid_time = engine_test::window(ts(2024, 5, 2), ts(2024, 5, 1), 1.0f);
  u.confidence = Confidence{7.5f, -1.0f};
  auto stamped = stamp(u, ts(2024, 5, 3));
  ASSERT_TRUE(stamped.has_value());
  EXPECT_EQ(stamped->fact.subject, "");
  EXPECT_EQ(stamped->confidence.value_confidence, 7.5f);
  EXPECT_EQ(stamped->valid_time.start, ts(2024, 5, 2));
}

}  // namespace
}  // namespace vostrel
