/*
 * Tests adjudicate, which turns a proposal into a disposition, a route and a JSON rationale. A
 * proposal holds a challenger claim, an optional incumbent belief, a measured confidence, an
 * oracle flag and a conflict type. Each row starts from base_proposal, a conflicting external
 * challenger with an incumbent and no oracle, and changes only what the case needs. The rows fix
 * the rule order: recall first, then quarantine of a confident incoherent window, then
 * model-derived inference, then the conflict routes. The second test shows that the window
 * threshold comes from the calibration passed in.
 */
#include "core/engine/gate.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/engine/engine_fixtures.h"

namespace vostrel {
namespace {

using engine_test::make_claim;
using engine_test::ref;
using engine_test::ts;
using engine_test::window;

// Equal to make_claim's default transaction time, so windows can start exactly at, or just after,
// the challenger's transaction time.
const Timestamp kTx = ts(2024, 5, 3, 10, 15);

// setup edits the base proposal. rationale is the exact text write_json must produce, so key order
// and number formatting are checked too.
struct GateCase {
  const char* name;
  std::function<void(Proposal&)> setup;
  Disposition disposition;
  GateRoute route;
  const char* rationale;
};

// An external challenger with an incumbent, in same-line conflict, no oracle.
Proposal base_proposal() {
  Proposal p;
  p.challenger = make_claim(ref(2), kTx);
  // The incumbent's transaction time is two days before the challenger's.
  p.incumbent = engine_test::belief_of(make_claim(ref(1), ts(2024, 5, 1)));
  p.measured_confidence = 0.8f;
  p.oracle_present = false;
  p.conflict_type = ConflictType::SameLineConflict;
  return p;
}

void set_provenance(Proposal& p, ProvenanceLabel label) { p.challenger.provenance = label; }

TEST(GateTest, DecidesEveryRuleInOrderWithItsStoredRationale) {
  const auto recall = ProvenanceLabel::recall_reentry();
  const auto derived = ProvenanceLabel::model_derived();
  // The start falls a day after the end, at confidence 0.7, which the table shows is enough for
  // the window to be judged.
  const auto backwards = window(ts(2024, 5, 2), ts(2024, 5, 1), 0.7f);
  // Keys appear in alphabetical order. 0.8f is widened to double, so it prints as
  // 0.800000011920929 rather than 0.8.
  const char* contested_same =
      R"({"conflict_type":"SameLineConflict","measured_confidence":0.800000011920929,)"
      R"("oracle_present":false,"route":"heavy_path_contested_oracle_absent"})";
  const char* quarantine = R"({"reason":"incoherent_temporal_window","route":"quarantine"})";
  const char* cheap = R"({"route":"cheap_path"})";

  // Recall routes before any window or conflict check. An incoherent window is judged only at or
  // above the confidence threshold. A start later than the end or the transaction time is
  // incoherent, but equality is not. Model-derived claims are quarantined or inferred before any
  // conflict is considered.
  const GateCase cases[] = {
      {"recall beats an incoherent window and a conflict",
       [&](Proposal& p) {
         set_provenance(p, recall);
         p.challenger.valid_time = backwards;
       },
       Disposition::CommittedCheap, GateRoute::Recall, R"({"route":"recall_reentry"})"},
      {"confident window starting after its end", [&](Proposal& p) { p.challenger.valid_time = backwards; },
       Disposition::Quarantined, GateRoute::Quarantine, quarantine},
      {"same backwards window below the threshold is not judged",
       [&](Proposal& p) {
         p.challenger.valid_time = window(ts(2024, 5, 2), ts(2024, 5, 1), 0.69f);
         // NoConflict lets the unjudged window reach the plain cheap path instead of a conflict
         // route.
         p.conflict_type = ConflictType::NoConflict;
       },
       Disposition::CommittedCheap, GateRoute::CheapPath, cheap},
      {"NaN confidence counts as confident",
       [&](Proposal& p) {
         p.challenger.valid_time = backwards;
         // This row expects quarantine, so a NaN confidence must not let the window skip
         // judgement.
         p.challenger.valid_time.valid_time_confidence = std::numeric_limits<float>::quiet_NaN();
       },
       Disposition::Quarantined, GateRoute::Quarantine, quarantine},
      {"start one nanosecond after the transaction time",
       [&](Proposal& p) {
         // One nanosecond past kTx is enough for quarantine, even with no end bound.
         p.challenger.valid_time = window(ts(2024, 5, 3, 10, 15, 0, 1), std::nullopt, 1.0f);
       },
       Disposition::Quarantined, GateRoute::Quarantine, quarantine},
      {"start exactly at the transaction time is coherent",
       [&](Proposal& p) {
         p.challenger.valid_time = window(kTx, std::nullopt, 1.0f);
         p.conflict_type = ConflictType::NoConflict;
       },
       Disposition::CommittedCheap, GateRoute::CheapPath, cheap},
      {"start equal to end is coherent",
       [&](Proposal& p) {
         p.challenger.valid_time = window(ts(2024, 5, 1), ts(2024, 5, 1), 1.0f);
         p.conflict_type = ConflictType::NoConflict;
       },
       Disposition::CommittedCheap, GateRoute::CheapPath, cheap},
      {"model-derived claim with an incoherent window is quarantined",
       [&](Proposal& p) {
         set_provenance(p, derived);
         p.challenger.valid_time = backwards;
       },
       Disposition::Quarantined, GateRoute::Quarantine, quarantine},
      {"model-derived at depth 0, whatever the conflict",
       [&](Proposal& p) { set_provenance(p, derived); }, Disposition::CommittedInferred,
       GateRoute::Inferred, R"({"derivation_depth":0,"route":"inferred"})"},
      {"model-derived carries its depth as an integer",
       [&](Proposal& p) {
         set_provenance(p, derived);
         p.challenger.external_anchor.derivation_depth = 7;
         // DependsOnSuperseded would otherwise be queued for adjudication. Here the inferred route
         // wins, and depth 7 is written as a JSON integer.
         p.conflict_type = ConflictType::DependsOnSuperseded;
       },
       Disposition::CommittedInferred, GateRoute::Inferred,
       R"({"derivation_depth":7,"route":"inferred"})"},
      {"no conflict", [](Proposal& p) { p.conflict_type = ConflictType::NoConflict; },
       Disposition::CommittedCheap, GateRoute::CheapPath, cheap},
      {"same-line conflict without an incumbent", [](Proposal& p) { p.incumbent.reset(); },
       Disposition::CommittedCheap, GateRoute::CheapPath, cheap},
      {"succession without an incumbent takes the plain cheap path",
       [](Proposal& p) {
         // With no incumbent, both same-line conflict and succession fall to the plain cheap path
         // with no reason field. Only succession against an incumbent gets the succession route
         // and reason.
         p.incumbent.reset();
         p.conflict_type = ConflictType::Succession;
       },
       Disposition::CommittedCheap, GateRoute::CheapPath, cheap},
      {"trusted succession", [](Proposal& p) { p.conflict_type = ConflictType::Succession; },
       Disposition::CommittedCheap, GateRoute::CheapPath,
       R"({"reason":"trusted_temporal_succession","route":"succession_cheap_path"})"},
      {"same-line conflict without an oracle", [](Proposal&) {}, Disposition::Contested,
       GateRoute::HeavyPath, contested_same},
      {"cross-line conflict without an oracle",
       [](Proposal& p) { p.conflict_type = ConflictType::CrossLineConflict; },
       Disposition::Contested, GateRoute::HeavyPath,
       R"({"conflict_type":"CrossLineConflict","measured_confidence":0.800000011920929,)"
       R"("oracle_present":false,"route":"heavy_path_contested_oracle_absent"})"},
      {"same-line conflict with an oracle", [](Proposal& p) { p.oracle_present = true; },
       Disposition::QueuedForAdjudication, GateRoute::HeavyPath,
       R"({"conflict_type":"SameLineConflict","corroboration_count":0,)"
       R"("measured_confidence":0.800000011920929,"oracle_present":true,"route":"heavy_path"})"},
      {"cross-line conflict with an oracle",
       [](Proposal& p) {
         // A same-line or cross-line conflict is queued for adjudication only with an oracle
         // present. Without one it ends Contested on the oracle-absent route, and the stored
         // rationale then omits corroboration_count.
         p.oracle_present = true;
         p.conflict_type = ConflictType::CrossLineConflict;
         // 0.7f widened to double prints as 0.699999988079071.
         p.measured_confidence = 0.7f;
       },
       Disposition::QueuedForAdjudication, GateRoute::HeavyPath,
       R"({"conflict_type":"CrossLineConflict","corroboration_count":0,)"
       R"("measured_confidence":0.699999988079071,"oracle_present":true,"route":"heavy_path"})"},
      {"depends on superseded is queued even without an oracle",
       [](Proposal& p) { p.conflict_type = ConflictType::DependsOnSuperseded; },
       Disposition::QueuedForAdjudication, GateRoute::HeavyPath,
       R"({"conflict_type":"DependsOnSuperseded","corroboration_count":0,)"
       R"("measured_confidence":0.800000011920929,"oracle_present":false,"route":"heavy_path"})"},
      {"NaN measured confidence is stored as null",
       [](Proposal& p) { p.measured_confidence = std::numeric_limits<float>::quiet_NaN(); },
       Disposition::Contested, GateRoute::HeavyPath,
       R"({"conflict_type":"SameLineConflict","measured_confidence":null,)"
       R"("oracle_present":false,"route":"heavy_path_contested_oracle_absent"})"},
      {"infinite measured confidence is stored as null",
       [](Proposal& p) {
         // Non-finite measured confidence, NaN or infinity, is written as JSON null, while the
         // disposition still follows the oracle flag.
         p.measured_confidence = std::numeric_limits<float>::infinity();
         p.oracle_present = true;
       },
       Disposition::QueuedForAdjudication, GateRoute::HeavyPath,
       R"({"conflict_type":"SameLineConflict","corroboration_count":0,)"
       R"("measured_confidence":null,"oracle_present":true,"route":"heavy_path"})"},
  };

  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Proposal p = base_proposal();
    c.setup(p);
    // Every row uses the default calibration, whose window threshold the rows place above 0.69 and
    // at most 0.7.
    const GateDecision d = adjudicate(p, default_calibration());
    EXPECT_EQ(d.disposition, c.disposition);
    EXPECT_EQ(d.route, c.route);
    EXPECT_EQ(write_json(d.rationale), c.rationale);
  }
}

TEST(GateTest, ReadsTheThresholdFromTheCalibration) {
  Proposal p = base_proposal();
  p.conflict_type = ConflictType::NoConflict;
  // A backwards window at confidence 0.5 with no conflict reaches the cheap path while the
  // threshold stays above 0.5.
  p.challenger.valid_time = window(ts(2024, 5, 2), ts(2024, 5, 1), 0.5f);

  EngineCalibration strict = default_calibration();
  EXPECT_EQ(adjudicate(p, strict).route, GateRoute::CheapPath);
  EngineCalibration lenient = default_calibration();
  // A threshold of exactly 0.5 quarantines the same window, so a confidence equal to the threshold
  // is judged.
  lenient.valid_time_confidence_threshold = 0.5f;
  EXPECT_EQ(adjudicate(p, lenient).route, GateRoute::Quarantine);
}

}  // namespace
}  // namespace vostrel
