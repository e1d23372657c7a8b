#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/timestamp.h"
#include "types/enum_names.h"

namespace vostrel {

// How precisely the host stated a valid-time endpoint; a display hint only.
enum class DateGranularity { Year, Month, Day, Instant };

template <>
struct EnumNames<DateGranularity> {
  static constexpr std::array<std::pair<DateGranularity, std::string_view>, 4> kNames{{
      {DateGranularity::Year, "year"},
      {DateGranularity::Month, "month"},
      {DateGranularity::Day, "day"},
      {DateGranularity::Instant, "instant"},
  }};
};

// The granularity whose text equals `text` exactly; absent for anything else.
std::optional<DateGranularity> str_to_date_granularity(std::string_view text);

// "%Y" for Year, "%Y-%m" for Month, "%Y-%m-%d" otherwise; absent endpoint gives absent.
std::optional<std::string> format_valid_time_endpoint(const std::optional<Timestamp>& endpoint,
                                                      std::optional<DateGranularity> granularity);

// When a fact holds in the world: start inclusive, end exclusive.
struct ValidTime {
  std::optional<Timestamp> start;
  std::optional<Timestamp> end;
  float valid_time_confidence = 0.0f;
  std::optional<DateGranularity> start_granularity;
  std::optional<DateGranularity> end_granularity;

  friend bool operator==(const ValidTime&, const ValidTime&) = default;
};

}  // namespace vostrel
