/*
 * Tests reconcile, which compares a challenger claim with the incumbent belief and returns a
 * Proposal holding a ConflictType and copies of its inputs. A Scene holds both claims and the
 * caller's facts, and classify builds the ReconcilerInput from it and keeps only the conflict
 * type. The cases fix the rule order: no incumbent, a superseded source, another subject, another
 * predicate, equal values, then succession of touching trusted windows, with SameLineConflict when
 * none applies.
 */
#include "core/engine/reconciler.h"

#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/engine_fixtures.h"

namespace vostrel {
namespace {

using engine_test::belief_of;
using engine_test::make_claim;
using engine_test::ref;
using engine_test::ts;
using engine_test::window;

// Both claims come from make_claim with the same fact, so the untouched scene is NoConflict and
// each case changes only what its rule needs.
struct Scene {
  Claim challenger = make_claim(ref(2), ts(2024, 5, 3));
  Claim incumbent = make_claim(ref(1), ts(2024, 5, 1));
  bool has_incumbent = true;
  std::vector<ClaimRef> superseded;
  bool multiple_current = false;
  std::optional<std::vector<ValidPiece>> incumbent_valid_time;  // absent: its window
};

// Two windows that touch: the challenger's ends where the incumbent's begins.
void touching_windows(Scene& s, float challenger_conf = 0.7f, float incumbent_conf = 0.7f) {
  // The challenger runs from 2020 to 2021 and the incumbent starts exactly at 2021 with no end, so
  // the windows touch without overlapping; the changed value stops the equal-value rule from
  // deciding first.
  s.challenger.valid_time = window(ts(2020, 1, 1), ts(2021, 1, 1), challenger_conf);
  s.incumbent.valid_time = window(ts(2021, 1, 1), std::nullopt, incumbent_conf);
  s.challenger.fact.value = Json("Berlin");
}

ConflictType classify(const Scene& s) {
  const std::optional<Belief> incumbent =
      s.has_incumbent ? std::optional<Belief>(belief_of(s.incumbent)) : std::nullopt;
  // The fourth value comes back as measured_confidence; incumbent_valid_time goes in as a pointer,
  // null when the scene leaves it absent.
  return reconcile(ReconcilerInput{s.superseded, incumbent, s.challenger, 0.9f, 0.7f,
                                   Cardinality::Functional, false, s.multiple_current,
                                   s.incumbent_valid_time ? &*s.incumbent_valid_time : nullptr})
      .conflict_type;
}

TEST(ReconcilerTest, ClassifiesByTheFirstRuleThatApplies) {
  using CT = ConflictType;
  struct Case {
    const char* name;
    std::function<void(Scene&)> setup;
    ConflictType want;
  };
  // Several cases also meet a later rule, showing the earlier one wins. Values compare as JSON, so
  // object key order is ignored while the integer 1 and the float 1.0 differ.
  const Case cases[] = {
      {"no incumbent, even with a superseded source",
       [](Scene& s) {
         s.has_incumbent = false;
         s.challenger.derived_from = {ref(9)};
         s.superseded = {ref(9)};
       },
       CT::NoConflict},
      {"superseded source, even with equal values",
       [](Scene& s) {
         // One shared source (ref 9) among several is enough, even though the facts are still
         // equal.
         s.challenger.derived_from = {ref(8), ref(9)};
         s.superseded = {ref(7), ref(9)};
       },
       CT::DependsOnSuperseded},
      {"sources not superseded are ignored",
       [](Scene& s) {
         s.challenger.derived_from = {ref(8)};
         s.superseded = {ref(9)};
       },
       CT::NoConflict},
      {"another subject, even with another predicate and value",
       [](Scene& s) {
         s.challenger.fact = Fact{"bob", "age", Json(3)};
       },
       CT::NoConflict},
      {"subjects compare by exact bytes",
       [](Scene& s) {
         s.challenger.fact.subject = "Alice";
         s.challenger.fact.value = Json("Rome");
       },
       CT::NoConflict},
      {"same subject, another predicate",
       [](Scene& s) { s.challenger.fact.predicate = "country"; }, CT::CrossLineConflict},
      {"equal objects with keys in another order",
       [](Scene& s) {
         s.incumbent.fact.value = Json::parse(R"({"a":1,"b":2})");
         s.challenger.fact.value = Json::parse(R"({"b":2,"a":1})");
       },
       CT::NoConflict},
      {"1 and 1.0 differ",
       [](Scene& s) {
         s.incumbent.fact.value = Json(1);
         s.challenger.fact.value = Json(1.0);
       },
       CT::SameLineConflict},
      {"touching trusted windows", [](Scene& s) { touching_windows(s); }, CT::Succession},
      {"touching trusted windows, challenger later",
       [](Scene& s) {
         touching_windows(s);
         std::swap(s.challenger.valid_time, s.incumbent.valid_time);
       },
       CT::Succession},
      {"touching windows but several current claims",
       [](Scene& s) {
         touching_windows(s);
         // Succession also needs one current claim, both window confidences at 0.7 or above (0.69
         // and NaN fail) and a start on both windows.
         s.multiple_current = true;
       },
       CT::SameLineConflict},
      {"incumbent window below the threshold",
       [](Scene& s) { touching_windows(s, 0.7f, 0.69f); }, CT::SameLineConflict},
      {"challenger window below the threshold",
       [](Scene& s) { touching_windows(s, 0.69f, 0.7f); }, CT::SameLineConflict},
      {"NaN challenger confidence counts as below",
       [](Scene& s) { touching_windows(s, std::numeric_limits<float>::quiet_NaN(), 0.7f); },
       CT::SameLineConflict},
      {"challenger window without start",
       [](Scene& s) {
         touching_windows(s);
         s.challenger.valid_time.start.reset();
       },
       CT::SameLineConflict},
      {"incumbent window without start",
       [](Scene& s) {
         touching_windows(s);
         s.incumbent.valid_time = window(std::nullopt, std::nullopt, 1.0f);
       },
       CT::SameLineConflict},
      {"overlapping trusted windows",
       [](Scene& s) {
         touching_windows(s);
         // Stretching the challenger to 2022 overlaps the incumbent's 2021 start, which rules out
         // succession.
         s.challenger.valid_time = window(ts(2020, 1, 1), ts(2022, 1, 1), 0.9f);
       },
       CT::SameLineConflict},
      {"the incumbent's effective valid time clear of the challenger's window",
       [](Scene& s) {
         touching_windows(s);
         s.challenger.valid_time = window(ts(2020, 1, 1), ts(2022, 1, 1), 0.9f);
         // Given pieces replace the incumbent's window: the piece from 2022 meets the challenger's
         // 2022 end, so the overlap with the original window no longer counts.
         s.incumbent_valid_time = std::vector<ValidPiece>{{ts(2022, 1, 1), std::nullopt}};
       },
       CT::Succession},
      {"a piece of the incumbent's effective valid time inside the challenger's window",
       [](Scene& s) {
         touching_windows(s);
         // A piece inside the challenger's 2020 to 2021 window makes a conflict even though the
         // other piece lies clear of it.
         s.incumbent_valid_time =
             std::vector<ValidPiece>{{ts(2020, 6, 1), ts(2020, 7, 1)}, {ts(2022, 1, 1), {}}};
       },
       CT::SameLineConflict},
      {"default windows never form a succession",
       [](Scene& s) { s.challenger.fact.value = Json("Rome"); }, CT::SameLineConflict},
      {"SetValued cardinality does not soften a different value",
       [](Scene& s) {
         s.challenger.cardinality = Cardinality::SetValued;
         s.incumbent.cardinality = Cardinality::SetValued;
         // With default windows a different value is a conflict, and SetValued on both sides does
         // not change that.
         s.challenger.fact.value = Json("Rome");
       },
       CT::SameLineConflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.setup(s);
    EXPECT_EQ(classify(s), c.want);
  }
}

TEST(ReconcilerTest, PacksCopiesOfBothSidesAndTheCallersFacts) {
  const Claim challenger = make_claim(ref(2), ts(2024, 5, 3));
  const std::optional<Belief> incumbent = belief_of(make_claim(ref(1), ts(2024, 5, 1)));
  const std::vector<ClaimRef> superseded;
  // These values differ from classify's (0.25, oracle true, SetValued), so the test sees them
  // copied from this input.
  const Proposal p = reconcile(ReconcilerInput{superseded, incumbent, challenger, 0.25f, 0.7f,
                                               Cardinality::SetValued, true, false});
  EXPECT_EQ(p.challenger.claim_ref, challenger.claim_ref);
  ASSERT_TRUE(p.incumbent.has_value());
  EXPECT_EQ(*p.incumbent, *incumbent);
  EXPECT_EQ(p.measured_confidence, 0.25f);
  EXPECT_TRUE(p.oracle_present);
  EXPECT_EQ(p.cardinality, Cardinality::SetValued);
  EXPECT_EQ(p.conflict_type, ConflictType::NoConflict);
}

}  // namespace
}  // namespace vostrel
