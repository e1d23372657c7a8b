#pragma once

#include <cstdint>
#include <optional>

namespace vostrel {

// A non-negative duration of whole seconds plus nanoseconds.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
};

// The engine's tuning constants; filled once at assembly, copied everywhere.
struct EngineCalibration {
  std::optional<Duration> adjudication_ttl;  // absent: never expire
  float valid_time_confidence_threshold = 0.7f;
  std::uint32_t max_derivation_depth = 2;
  std::uint32_t burst_threshold = 10;
  std::uint32_t currency_fresh_days = 30;
  std::uint32_t currency_decay_days = 90;
  std::uint32_t low_derivation_anchor_depth = 3;
};

// The values every engine the module opens receives.
inline EngineCalibration default_calibration() { return EngineCalibration{}; }

}  // namespace vostrel
