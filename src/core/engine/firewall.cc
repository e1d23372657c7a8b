#include "core/engine/firewall.h"

#include <string>

namespace vostrel {

FirewallVerdict AmplificationGuard::check(const Claim& claim,
                                          const std::vector<ClaimRef>& injected,
                                          std::uint32_t batch_count) const {
  if (batch_count >= calibration_->burst_threshold) {
    return BurstDetected{"burst_detected: " + std::to_string(batch_count) +
                         " identical re-entries in batch (threshold: " +
                         std::to_string(calibration_->burst_threshold) + ")"};
  }

  // A recall re-entry restates what the agent already holds. Its own sources
  // name what it restates best; failing those, the claim first served to the
  // agent as context is the likeliest origin. With neither, it is judged like
  // any other claim.
  if (claim.provenance.type == ProvenanceLabel::Type::RecallReEntry) {
    if (!claim.derived_from.empty()) return RecallAmplification{claim.derived_from.front()};
    if (!injected.empty()) return RecallAmplification{injected.front()};
  }

  const std::uint32_t depth = claim.external_anchor.derivation_depth;
  if (depth > calibration_->max_derivation_depth) {
    return DepthExceeded{depth, calibration_->max_derivation_depth};
  }
  return FirewallPass{};
}

}  // namespace vostrel
