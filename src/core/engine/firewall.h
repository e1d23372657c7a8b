#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/calibration.h"
#include "types/claim.h"

namespace vostrel {

struct FirewallPass {
  friend bool operator==(const FirewallPass&, const FirewallPass&) = default;
};
struct RecallAmplification {
  ClaimRef source;
  friend bool operator==(const RecallAmplification&, const RecallAmplification&) = default;
};
struct BurstDetected {
  std::string message;
  friend bool operator==(const BurstDetected&, const BurstDetected&) = default;
};
struct DepthExceeded {
  std::uint32_t depth = 0;
  std::uint32_t max = 0;
  friend bool operator==(const DepthExceeded&, const DepthExceeded&) = default;
};
using FirewallVerdict = std::variant<FirewallPass, RecallAmplification, BurstDetected, DepthExceeded>;

// Screens a stamped claim for bursts, recall amplification and excessive
// derivation depth, in that order. Pure; never fails.
class AmplificationGuard {
 public:
  explicit AmplificationGuard(std::shared_ptr<const EngineCalibration> calibration)
      : calibration_(std::move(calibration)) {}

  // `injected`: the agent's claims served as injected context, first served
  // first. `batch_count`: identical re-entries already seen in the batch.
  FirewallVerdict check(const Claim& claim, const std::vector<ClaimRef>& injected,
                        std::uint32_t batch_count) const;

 private:
  std::shared_ptr<const EngineCalibration> calibration_;
};

}  // namespace vostrel
