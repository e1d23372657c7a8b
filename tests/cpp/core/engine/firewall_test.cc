/*
 * Tests AmplificationGuard::check, which judges a claim against the claims injected alongside it
 * and the batch's count of identical re-entries. The table fixes the order of three rules. First
 * comes the burst rule when the count reaches the threshold, then the recall rule for recall
 * re-entries, then the derivation-depth cap. The second test shows that both limits come from the
 * calibration the guard holds.
 */
#include "core/engine/firewall.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/engine_fixtures.h"

namespace vostrel {
namespace {

using engine_test::make_claim;
using engine_test::ref;

// One table row holds the claim's provenance, sources and depth, the injected claims and batch
// count passed to check, and the expected verdict.
struct FirewallCase {
  const char* name;
  ProvenanceLabel provenance;
  std::vector<ClaimRef> derived_from;
  std::uint32_t depth;
  std::vector<ClaimRef> injected;
  std::uint32_t batch_count;
  FirewallVerdict want;
};

TEST(FirewallTest, AppliesBurstThenRecallThenDepth) {
  const auto recall = ProvenanceLabel::recall_reentry();
  const auto user = ProvenanceLabel::external(ExternalKind::UserAsserted);
  const auto derived = ProvenanceLabel::model_derived();
  const ClaimRef a = ref(0xa), b = ref(0xb), x = ref(0x10), y = ref(0x11);
  // The message embeds both the count and the threshold, so its text follows the calibration.
  const std::string burst_10 = "burst_detected: 10 identical re-entries in batch (threshold: 10)";

  // Under default calibration the burst threshold is 10 and the depth cap is 2. A count of 10
  // fires, while a depth of 2 passes. The recall rule names derived_from's first entry, otherwise
  // the first injected claim. When both lists are empty it passes, and the depth check still runs.
  const FirewallCase cases[] = {
      {"batch count at the threshold", user, {}, 0, {}, 10, BurstDetected{burst_10}},
      {"batch count above the threshold", user, {}, 0, {}, 11,
       BurstDetected{"burst_detected: 11 identical re-entries in batch (threshold: 10)"}},
      {"batch count below the threshold", user, {}, 0, {}, 9, FirewallPass{}},
      {"burst wins over recall and depth", recall, {a}, 5, {x}, 10, BurstDetected{burst_10}},
      {"recall names its first source whatever was injected", recall, {a, b}, 0, {x, y}, 0,
       RecallAmplification{a}},
      {"recall without sources names the first injected claim", recall, {}, 0, {x, y}, 0,
       RecallAmplification{x}},
      {"recall wins over depth", recall, {a}, 5, {}, 0, RecallAmplification{a}},
      {"recall with nothing to restate passes", recall, {}, 0, {}, 0, FirewallPass{}},
      {"recall with nothing to restate is still depth-capped", recall, {}, 3, {}, 0,
       DepthExceeded{3, 2}},
      {"external claim ignores injected claims", user, {a}, 0, {x}, 0, FirewallPass{}},
      {"model-derived claim skips the recall rule", derived, {a}, 0, {x}, 0, FirewallPass{}},
      {"depth at the cap passes", user, {}, 2, {}, 0, FirewallPass{}},
      {"depth above the cap", user, {}, 3, {}, 0, DepthExceeded{3, 2}},
  };

  const AmplificationGuard guard(std::make_shared<const EngineCalibration>(default_calibration()));
  for (const FirewallCase& c : cases) {
    SCOPED_TRACE(c.name);
    Claim claim = make_claim(ref(1));
    claim.provenance = c.provenance;
    claim.derived_from = c.derived_from;
    claim.external_anchor.derivation_depth = c.depth;
    EXPECT_EQ(guard.check(claim, c.injected, c.batch_count), c.want);
  }
}

TEST(FirewallTest, ReadsItsLimitsFromTheCalibration) {
  EngineCalibration calibration = default_calibration();
  calibration.burst_threshold = 3;
  calibration.max_derivation_depth = 5;
  const AmplificationGuard guard(std::make_shared<const EngineCalibration>(calibration));
  Claim claim = make_claim(ref(1));
  claim.external_anchor.derivation_depth = 5;

  // With threshold 3, a count of 2 passes and 3 fires. Depth 5 equals the raised cap and passes,
  // while 6 exceeds it.
  EXPECT_EQ(guard.check(claim, {}, 2), FirewallVerdict(FirewallPass{}));
  EXPECT_EQ(guard.check(claim, {}, 3),
            FirewallVerdict(BurstDetected{
                "burst_detected: 3 identical re-entries in batch (threshold: 3)"}));
  claim.external_anchor.derivation_depth = 6;
  EXPECT_EQ(guard.check(claim, {}, 0), FirewallVerdict(DepthExceeded{6, 5}));
}

}  // namespace
}  // namespace vostrel
