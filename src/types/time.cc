#include "types/time.h"

namespace vostrel {

std::optional<DateGranularity> str_to_date_granularity(std::string_view text) {
  return enum_from_name<DateGranularity>(text);
}

std::optional<std::string> format_valid_time_endpoint(const std::optional<Timestamp>& endpoint,
                                                      std::optional<DateGranularity> granularity) {
  if (!endpoint) return std::nullopt;
  if (granularity == DateGranularity::Year) return endpoint->format_year();
  if (granularity == DateGranularity::Month) return endpoint->format_year_month();
  // Day, Instant and an unstated granularity all show the date; never a time of day.
  return endpoint->format_date();
}

}  // namespace vostrel
