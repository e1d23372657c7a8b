/*
 * Converts between Timestamp's seconds-plus-nanoseconds form and civil UTC dates using
 * std::chrono's calendar types, writes RFC 3339 texts one digit at a time, and reads them back.
 * Formatting floor-divides the seconds into days and a non-negative remainder, turns the days into
 * a date, and writes every field through put_padded. Parsing walks the text with Rfc3339Reader,
 * checks all the syntax first and the field ranges after, then subtracts the offset. Both parsing
 * and checked_add keep results within [kMinSeconds, kEndSeconds).
 */
#include "support/timestamp.h"

#include <time.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>

#include "support/try.h"

namespace vostrel {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

namespace chrono = std::chrono;

// The proleptic Gregorian date `y`-`m`-`d`; ok() only for a real date.
constexpr chrono::year_month_day civil_date(std::int64_t y, unsigned m, unsigned d) {
  return chrono::year{static_cast<int>(y)} / chrono::month{m} / chrono::day{d};
}

// Days since 1970-01-01 of a (valid) date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  return chrono::sys_days{civil_date(y, m, d)}.time_since_epoch().count();
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civil_from_days(std::int64_t days) {
  const chrono::year_month_day date{chrono::sys_days{chrono::days{days}}};
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day())};
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(civil_from_days(0).year == 1970);

// The first second of year 0000 and the first second of year 10000. The upper bound is exclusive,
// so every accepted instant prints with a four-digit year and no sign.
constexpr std::int64_t kMinSeconds = days_from_civil(0, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kEndSeconds = days_from_civil(10000, 1, 1) * kSecondsPerDay;

// `value` in decimal, zero-padded to at least `width` digits, written from
// `at` on; returns the end. The one digit writer of every text below.
template <class Out>
Out put_padded(Out at, std::uint64_t value, int width) {
  // 20 digits hold the largest uint64_t. Digits are gathered lowest first and then written in
  // reverse, so put_padded(at, 7, 2) writes "07".
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) *at++ = '0';
  while (n > 0) *at++ = digits[--n];
  return at;
}

// "%Y": four digits, zero-padded; a sign only outside 0000-9999.
template <class Out>
Out put_year(Out at, std::int64_t year) {
  if (year < 0) *at++ = '-';
  else if (year > 9999) *at++ = '+';
  return put_padded(at, static_cast<std::uint64_t>(year < 0 ? -year : year), 4);
}

Civil civil_of(std::int64_t unix_seconds) {
  // Floor division, so instants before the epoch fall on the earlier day. For example, -1 gives
  // days 0 and remainder -1, which becomes day -1, i.e. 1969-12-31.
  std::int64_t days = unix_seconds / kSecondsPerDay;
  if (unix_seconds % kSecondsPerDay < 0) --days;
  return civil_from_days(days);
}

void format_with_suffix(Timestamp::Text& text, std::int64_t seconds, std::uint32_t nanos,
                        std::string_view suffix) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rem = seconds % kSecondsPerDay;
  // Shifts the remainder into [0, 86400) so the hour, minute and second fields are never negative.
  // For example, -1 becomes day -1 at 86399, which is 23:59:59.
  if (rem < 0) {
    rem += kSecondsPerDay;
    --days;
  }
  const Civil c = civil_from_days(days);
  char* at = put_year(text.chars, c.year);
  *at++ = '-';
  at = put_padded(at, c.month, 2);
  *at++ = '-';
  at = put_padded(at, c.day, 2);
  *at++ = 'T';
  at = put_padded(at, static_cast<std::uint64_t>(rem / 3600), 2);
  *at++ = ':';
  at = put_padded(at, static_cast<std::uint64_t>(rem / 60 % 60), 2);
  *at++ = ':';
  at = put_padded(at, static_cast<std::uint64_t>(rem % 60), 2);
  if (nanos != 0) {
    *at++ = '.';
    // The fraction uses the shortest of 3, 6 or 9 digits that is exact. 500000000 ns writes
    // ".500", and 2000 ns writes ".000002".
    if (nanos % 1000000 == 0) at = put_padded(at, nanos / 1000000, 3);
    else if (nanos % 1000 == 0) at = put_padded(at, nanos / 1000, 6);
    else at = put_padded(at, nanos, 9);
  }
  for (char ch : suffix) *at++ = ch;
  // The longest text for years 0000-9999 is 35 characters (19 for the date and time, 10 for a
  // nine-digit fraction, 6 for "+00:00"). That fits both the 48-byte buffer and the uint8_t size.
  text.size = static_cast<std::uint8_t>(at - text.chars);
}

// A cursor over an RFC 3339 text. The failure texts are the usual ones of
// date-time readers, so a host sees the same words whatever went wrong where.
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view text) : text_(text) {}

  static constexpr const char* kTooShort = "premature end of input";
  static constexpr const char* kInvalid = "input contains invalid characters";
  static constexpr const char* kOutOfRange = "input is out of range";
  static constexpr const char* kTrailing = "trailing input";

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Exactly `count` decimal digits.
  TextResult<unsigned> digits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) return fail(kTooShort);
      const char c = text_[pos_];
      if (c < '0' || c > '9') return fail(kInvalid);
      value = value * 10 + static_cast<unsigned>(c - '0');
      ++pos_;
    }
    return value;
  }

  TextResult<void> expect(char wanted) {
    if (at_end()) return fail(kTooShort);
    if (text_[pos_] != wanted) return fail(kInvalid);
    ++pos_;
    return {};
  }

  bool consume_ignoring_case(std::string_view word) {
    // No underflow can happen, because pos_ never passes the text's size: every step that moves it
    // follows an at_end check. The text is uppercased before the comparison, so `word` must be
    // given in uppercase.
    if (text_.size() - pos_ < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = text_[pos_ + i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[i]) return false;
    }
    pos_ += word.size();
    return true;
  }

  void advance() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Timestamp Timestamp::now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Timestamp(static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec));
}

Timestamp Timestamp::from_civil(int year, unsigned month, unsigned day, unsigned hour,
                                unsigned minute, unsigned second, std::uint32_t nanos) {
  // An invalid date is not refused here; it goes straight to chrono's sys_days conversion.
  const std::int64_t days = days_from_civil(year, month, day);
  return Timestamp(days * kSecondsPerDay + hour * 3600 + minute * 60 + second, nanos);
}

Timestamp::Text Timestamp::record_text() const {
  Text text;
  format_with_suffix(text, seconds_, nanos_, "Z");
  return text;
}

Timestamp::Text Timestamp::offset_text() const {
  Text text;
  format_with_suffix(text, seconds_, nanos_, "+00:00");
  return text;
}

std::string Timestamp::to_record_string() const { return std::string(record_text().view()); }

std::string Timestamp::to_offset_string() const { return std::string(offset_text().view()); }

std::string Timestamp::format_year() const {
  std::string out;
  put_year(std::back_inserter(out), civil_of(seconds_).year);
  return out;
}

std::string Timestamp::format_year_month() const {
  const Civil c = civil_of(seconds_);
  std::string out;
  auto at = put_year(std::back_inserter(out), c.year);
  *at++ = '-';
  put_padded(at, c.month, 2);
  return out;
}

std::string Timestamp::format_date() const {
  const Civil c = civil_of(seconds_);
  std::string out;
  auto at = put_year(std::back_inserter(out), c.year);
  *at++ = '-';
  at = put_padded(at, c.month, 2);
  *at++ = '-';
  put_padded(at, c.day, 2);
  return out;
}

TextResult<Timestamp> Timestamp::parse_rfc3339(std::string_view text) {
  Rfc3339Reader r(text);
  VOSTREL_TRY_ASSIGN(auto year, r.digits(4));
  VOSTREL_TRY(r.expect('-'));
  VOSTREL_TRY_ASSIGN(auto month, r.digits(2));
  VOSTREL_TRY(r.expect('-'));
  VOSTREL_TRY_ASSIGN(auto day, r.digits(2));
  if (r.at_end()) return fail(Rfc3339Reader::kTooShort);
  // A peek is valid here only because of the at_end check just above.
  if (const char sep = r.peek(); sep == 'T' || sep == 't' || sep == ' ') r.advance();
  else return fail(Rfc3339Reader::kInvalid);
  VOSTREL_TRY_ASSIGN(auto hour, r.digits(2));
  VOSTREL_TRY(r.expect(':'));
  VOSTREL_TRY_ASSIGN(auto minute, r.digits(2));
  VOSTREL_TRY(r.expect(':'));
  VOSTREL_TRY_ASSIGN(auto second, r.digits(2));

  std::uint32_t nanos = 0;
  if (!r.at_end() && r.peek() == '.') {
    r.advance();
    int count = 0;
    while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
      // Digits past the ninth are read and dropped (truncation, not rounding).
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
      ++count;
      r.advance();
    }
    // A dot with no digits fails. "...00." at the end gives kTooShort, and "...00.Z" gives
    // kInvalid.
    if (count == 0) return fail(r.at_end() ? Rfc3339Reader::kTooShort : Rfc3339Reader::kInvalid);
    // Scales the digits that were read up to nanoseconds. ".5" reads 5 with count 1 and is
    // multiplied eight times to 500000000. With nine or more digits the loop does nothing.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }

  std::int64_t offset_seconds = 0;
  if (r.at_end()) return fail(Rfc3339Reader::kTooShort);
  if (r.peek() == 'Z' || r.peek() == 'z') {
    r.advance();
  } else if (r.consume_ignoring_case("UTC")) {
  } else if (r.peek() == '+' || r.peek() == '-') {
    const bool negative = r.peek() == '-';
    r.advance();
    VOSTREL_TRY_ASSIGN(auto off_hours, r.digits(2));
    VOSTREL_TRY(r.expect(':'));
    VOSTREL_TRY_ASSIGN(auto off_minutes, r.digits(2));
    // Offsets go up to ±23:59; larger ones fail as out of range rather than as invalid.
    if (off_hours > 23 || off_minutes > 59) return fail(Rfc3339Reader::kOutOfRange);
    offset_seconds = static_cast<std::int64_t>(off_hours) * 3600 + off_minutes * 60;
    if (negative) offset_seconds = -offset_seconds;
  } else {
    return fail(Rfc3339Reader::kInvalid);
  }
  if (!r.at_end()) return fail(Rfc3339Reader::kTrailing);

  // Ranges are checked only after the whole text has been read, so a syntax fault is reported
  // first. "2023-02-29" fails here, and so does second 60, since leap seconds are refused.
  if (!civil_date(year, month, day).ok() || hour > 23 || minute > 59 || second > 59)
    return fail(Rfc3339Reader::kOutOfRange);

  const std::int64_t local =
      days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // The offset is local time minus UTC. For example, "2000-01-01T01:00:00+01:00" yields midnight
  // UTC.
  const std::int64_t utc = local - offset_seconds;
  if (utc < kMinSeconds || utc >= kEndSeconds) return fail(kOutsideYears);
  return Timestamp(utc, nanos);
}

std::optional<Timestamp> Timestamp::checked_add(std::int64_t seconds, std::uint32_t nanos) const {
  std::int64_t total_seconds = 0;
  // __builtin_add_overflow returns true when the sum does not fit.
  if (__builtin_add_overflow(seconds_, seconds, &total_seconds)) return std::nullopt;
  // Both addends are below 2^32, so this sum cannot overflow. `nanos` itself may be one second or
  // more; the whole seconds in it are carried.
  std::uint64_t total_nanos = static_cast<std::uint64_t>(nanos_) + nanos;
  // Carries whole seconds out of the nanosecond sum. 999999999 + 2 gives 1000000001, which carries
  // 1 second and leaves 1 ns.
  if (__builtin_add_overflow(total_seconds, static_cast<std::int64_t>(total_nanos / 1000000000u),
                             &total_seconds))
    return std::nullopt;
  total_nanos %= 1000000000u;
  // The same year bounds that parse_rfc3339 enforces, so a result can always be written and read
  // back.
  if (total_seconds < kMinSeconds || total_seconds >= kEndSeconds) return std::nullopt;
  return Timestamp(total_seconds, static_cast<std::uint32_t>(total_nanos));
}

}  // namespace vostrel
