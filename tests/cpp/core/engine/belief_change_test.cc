/*
 * Tests classify_change, which compares a belief projection before and after a change and returns
 * a ChangeKind, or nothing when the difference does not count. The helpers build either a resolved
 * projection with one primary belief or a projection holding only alternatives, all from the
 * shared claim fixture. The table then fixes which differences map to which kind.
 */
#include "core/engine/belief_change.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/engine_fixtures.h"

namespace vostrel {
namespace {

using engine_test::belief_of;
using engine_test::make_claim;
using engine_test::ref;

// Beliefs differ only by their ref byte and their fact's value, so a case can vary claim identity
// and value separately.
Belief belief(std::uint8_t n, Json value = Json("v")) {
  Claim c = make_claim(ref(n));
  c.fact.value = std::move(value);
  return belief_of(c);
}

BeliefProjection resolved(Belief primary) {
  BeliefProjection p;
  p.status = BeliefStatus::Resolved;
  p.primary = std::move(primary);
  return p;
}

BeliefProjection with_alternatives(BeliefStatus status, std::vector<Belief> alternatives) {
  BeliefProjection p;
  p.status = status;
  p.alternatives = std::move(alternatives);
  return p;
}

TEST(ClassifyChangeTest, ComparesStatusPrimaryValueAndTheSetOfAlternatives) {
  const BeliefProjection none;
  BeliefProjection aged = resolved(belief(1));
  aged.currency = CurrencyState::Decayed;
  // aged differs from resolved(belief(1)) only in currency and staleness, and the table expects no
  // change from it.
  aged.staleness = StalenessFlag{true, "currency decayed"};
  BeliefProjection contested = resolved(belief(1));
  contested.status = BeliefStatus::Contested;
  // Same primary claim and value as resolved(belief(1)), with only the status and markers changed.
  contested.markers = {Marker::Contested};
  struct Case {
    const char* name;
    BeliefProjection before;
    BeliefProjection after;
    std::optional<ChangeKind> want;
  };
  // Going from no belief to some is Appeared, and the reverse is Disappeared. A different primary
  // claim or value, or a primary replaced by alternatives, is Changed. The same primary under
  // another status, or another set of alternatives or status, is StatusChanged. Alternative order,
  // currency and staleness are ignored.
  const Case cases[] = {
      {"no belief either side", none, none, std::nullopt},
      {"the same primary", resolved(belief(1)), resolved(belief(1)), std::nullopt},
      {"only currency and staleness moved", resolved(belief(1)), aged, std::nullopt},
      {"alternatives in another order",
       with_alternatives(BeliefStatus::Contested, {belief(1), belief(2)}),
       with_alternatives(BeliefStatus::Contested, {belief(2), belief(1)}), std::nullopt},
      {"a first belief", none, resolved(belief(1)), ChangeKind::Appeared},
      {"a first contest", none, with_alternatives(BeliefStatus::Contested, {belief(1), belief(2)}),
       ChangeKind::Appeared},
      {"the last belief gone", resolved(belief(1)), none, ChangeKind::Disappeared},
      {"another primary claim", resolved(belief(1)), resolved(belief(2)), ChangeKind::Changed},
      {"the same claim with another value", resolved(belief(1, Json(1))),
       resolved(belief(1, Json(2))), ChangeKind::Changed},
      {"a primary lost to a contest", resolved(belief(1)),
       with_alternatives(BeliefStatus::Contested, {belief(1), belief(2)}), ChangeKind::Changed},
      {"the same primary, now contested", resolved(belief(1)), contested,
       ChangeKind::StatusChanged},
      {"one more alternative",
       with_alternatives(BeliefStatus::Contested, {belief(1), belief(2)}),
       with_alternatives(BeliefStatus::Contested, {belief(1), belief(2), belief(3)}),
       ChangeKind::StatusChanged},
      {"a set that became a contest", with_alternatives(BeliefStatus::Resolved, {belief(1), belief(2)}),
       with_alternatives(BeliefStatus::Contested, {belief(1), belief(2)}),
       ChangeKind::StatusChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_change(c.before, c.after), c.want);
  }
}

}  // namespace
}  // namespace vostrel
