#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vostrel {

// A UTC instant with nanosecond resolution, held as whole seconds since the
// Unix epoch plus a nanosecond part in [0, 1e9). Covers every year an RFC 3339
// text can carry (0000-9999), unlike a single 64-bit nanosecond count.
class Timestamp {
 public:
  constexpr Timestamp() = default;  // 1970-01-01T00:00:00Z
  constexpr Timestamp(std::int64_t unix_seconds, std::uint32_t nanos)
      : seconds_(unix_seconds), nanos_(nanos) {}

  // The system clock, full precision.
  static Timestamp now();

  // Civil UTC fields; month 1-12, day 1-31. No range check beyond the calendar.
  static Timestamp from_civil(int year, unsigned month, unsigned day, unsigned hour = 0,
                              unsigned minute = 0, unsigned second = 0,
                              std::uint32_t nanos = 0);

  std::int64_t unix_seconds() const { return seconds_; }
  std::uint32_t nanos() const { return nanos_; }

  // Record form: YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z (fraction only
  // when non-zero, 3 digits for whole milliseconds, else 6 for whole
  // microseconds, else 9).
  std::string to_record_string() const;
  // Offset form: the record form with "+00:00" in place of "Z".
  std::string to_offset_string() const;
  // The same texts in a buffer of the caller's (no allocation): `view()`
  // views it while the buffer lives.
  struct Text {
    char chars[48];
    std::uint8_t size = 0;
    std::string_view view() const { return {chars, size}; }
  };
  Text record_text() const;
  Text offset_text() const;

  // RFC 3339 date-time with an offset (Z, z, "UTC" in any case, or +hh:mm /
  // -hh:mm); 'T', 't' or a space between date and time; any number of
  // fraction digits (truncated past nanoseconds). The offset is applied.
  // Texts without a time part or without an offset fail, and so does an
  // instant that the offset carries outside the years 0000-9999 (such as
  // 0000-01-01T00:00:00+01:00), with kOutsideYears: the text forms have no
  // room for it, so it could be written but never read back.
  static TextResult<Timestamp> parse_rfc3339(std::string_view text);
  static constexpr const char* kOutsideYears = "instant outside the years 0000-9999";

  // Date patterns for display: "%Y", "%Y-%m", "%Y-%m-%d".
  std::string format_year() const;
  std::string format_year_month() const;
  std::string format_date() const;

  // Adds whole seconds plus nanoseconds; nullopt when the result leaves the
  // years 0000-9999.
  std::optional<Timestamp> checked_add(std::int64_t seconds, std::uint32_t nanos) const;

  friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;
  friend constexpr bool operator==(const Timestamp&, const Timestamp&) = default;

 private:
  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
};

}  // namespace vostrel
