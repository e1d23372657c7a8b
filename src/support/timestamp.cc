#include "support/timestamp.h"

#include <time.h>

#include <cstdint>
#include <string>

namespace vostrel {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date. Works on 400-year eras
// so that negative years need no special case.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;                                      // [0, 399]
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;    // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;              // [0, 146096]
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;                                   // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                 // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(civil_from_days(0).year == 1970);

constexpr std::int64_t kMinSeconds = days_from_civil(0, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kEndSeconds = days_from_civil(10000, 1, 1) * kSecondsPerDay;

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Callers pass non-negative values (a negative year is written by its sign and
// magnitude). Digits go through a small buffer: this runs for every field of
// every timestamp a result carries.
void append_padded(std::string& out, std::int64_t value, int width) {
  char digits[20];
  int n = 0;
  auto v = static_cast<std::uint64_t>(value < 0 ? -value : value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

// "%Y": four digits, zero-padded; a sign only outside 0000-9999.
void append_year(std::string& out, std::int64_t year) {
  if (year < 0) {
    out.push_back('-');
    append_padded(out, -year, 4);
  } else {
    if (year > 9999) out.push_back('+');
    append_padded(out, year, 4);
  }
}

Civil civil_of(std::int64_t unix_seconds) {
  std::int64_t days = unix_seconds / kSecondsPerDay;
  if (unix_seconds % kSecondsPerDay < 0) --days;
  return civil_from_days(days);
}

// Two decimal digits of 0-99, for writing a field two digits at a time.
constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* put_two(char* at, unsigned value) {
  at[0] = kTwoDigits[2 * value];
  at[1] = kTwoDigits[2 * value + 1];
  return at + 2;
}

// `width` digits of `value` (which has at most that many).
char* put_fixed(char* at, std::uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

void format_with_suffix(Timestamp::Text& text, std::int64_t seconds, std::uint32_t nanos,
                        std::string_view suffix) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rem = seconds % kSecondsPerDay;
  if (rem < 0) {
    rem += kSecondsPerDay;
    --days;
  }
  const Civil c = civil_from_days(days);
  char* at = text.chars;
  if (c.year >= 0 && c.year <= 9999) {
    at = put_two(at, static_cast<unsigned>(c.year / 100));
    at = put_two(at, static_cast<unsigned>(c.year % 100));
  } else {
    // Outside the years a record can carry (only reachable through
    // arithmetic): signed, at least four digits.
    std::string year;
    append_year(year, c.year);
    for (char ch : year) *at++ = ch;
  }
  *at++ = '-';
  at = put_two(at, c.month);
  *at++ = '-';
  at = put_two(at, c.day);
  *at++ = 'T';
  at = put_two(at, static_cast<unsigned>(rem / 3600));
  *at++ = ':';
  at = put_two(at, static_cast<unsigned>(rem / 60 % 60));
  *at++ = ':';
  at = put_two(at, static_cast<unsigned>(rem % 60));
  if (nanos != 0) {
    *at++ = '.';
    if (nanos % 1000000 == 0) at = put_fixed(at, nanos / 1000000, 3);
    else if (nanos % 1000 == 0) at = put_fixed(at, nanos / 1000, 6);
    else at = put_fixed(at, nanos, 9);
  }
  for (char ch : suffix) *at++ = ch;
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

// The form this system writes, "YYYY-MM-DDTHH:MM:SS[.f...]" then "+00:00" or
// "Z", read at fixed positions. nullopt for anything else, including values
// out of range, which the general reader then reports.
std::optional<Timestamp> parse_written_form(std::string_view text) {
  const std::size_t n = text.size();
  if (n < 20) return std::nullopt;
  const auto digit = [&](std::size_t i) { return static_cast<unsigned>(text[i] - '0'); };
  const auto two = [&](std::size_t i) { return digit(i) * 10 + digit(i + 1); };
  static constexpr std::size_t kDigitAt[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (std::size_t i : kDigitAt)
    if (digit(i) > 9) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return std::nullopt;

  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    while (pos < n && digit(pos) <= 9) {
      if (pos - first < 9) nanos = nanos * 10 + digit(pos);
      ++pos;
    }
    if (pos == first) return std::nullopt;
    for (std::size_t i = pos - first; i < 9; ++i) nanos *= 10;
  }
  const std::string_view suffix = text.substr(pos);
  if (suffix != "+00:00" && suffix != "Z") return std::nullopt;

  const unsigned year = two(0) * 100 + two(2);
  const unsigned month = two(5), day = two(8), hour = two(11), minute = two(14), second = two(17);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  return Timestamp(days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 +
                       minute * 60 + second,
                   nanos);
}

#define VOSTREL_TRY_ASSIGN(var, expr)                       \
  auto var##_result = (expr);                               \
  if (!var##_result) return fail(std::move(var##_result.error())); \
  auto var = *var##_result
#define VOSTREL_TRY(expr)                                   \
  do {                                                      \
    auto try_result_ = (expr);                              \
    if (!try_result_) return fail(std::move(try_result_.error())); \
  } while (0)

}  // namespace

Timestamp Timestamp::now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Timestamp(static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec));
}

Timestamp Timestamp::from_civil(int year, unsigned month, unsigned day, unsigned hour,
                                unsigned minute, unsigned second, std::uint32_t nanos) {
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
  append_year(out, civil_of(seconds_).year);
  return out;
}

std::string Timestamp::format_year_month() const {
  const Civil c = civil_of(seconds_);
  std::string out;
  append_year(out, c.year);
  out.push_back('-');
  append_padded(out, c.month, 2);
  return out;
}

std::string Timestamp::format_date() const {
  const Civil c = civil_of(seconds_);
  std::string out;
  append_year(out, c.year);
  out.push_back('-');
  append_padded(out, c.month, 2);
  out.push_back('-');
  append_padded(out, c.day, 2);
  return out;
}

TextResult<Timestamp> Timestamp::parse_rfc3339(std::string_view text) {
  if (auto written = parse_written_form(text)) return *written;
  Rfc3339Reader r(text);
  VOSTREL_TRY_ASSIGN(year, r.digits(4));
  VOSTREL_TRY(r.expect('-'));
  VOSTREL_TRY_ASSIGN(month, r.digits(2));
  VOSTREL_TRY(r.expect('-'));
  VOSTREL_TRY_ASSIGN(day, r.digits(2));
  if (r.at_end()) return fail(Rfc3339Reader::kTooShort);
  if (const char sep = r.peek(); sep == 'T' || sep == 't' || sep == ' ') r.advance();
  else return fail(Rfc3339Reader::kInvalid);
  VOSTREL_TRY_ASSIGN(hour, r.digits(2));
  VOSTREL_TRY(r.expect(':'));
  VOSTREL_TRY_ASSIGN(minute, r.digits(2));
  VOSTREL_TRY(r.expect(':'));
  VOSTREL_TRY_ASSIGN(second, r.digits(2));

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
    if (count == 0) return fail(r.at_end() ? Rfc3339Reader::kTooShort : Rfc3339Reader::kInvalid);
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
    VOSTREL_TRY_ASSIGN(off_hours, r.digits(2));
    VOSTREL_TRY(r.expect(':'));
    VOSTREL_TRY_ASSIGN(off_minutes, r.digits(2));
    if (off_hours > 23 || off_minutes > 59) return fail(Rfc3339Reader::kOutOfRange);
    offset_seconds = static_cast<std::int64_t>(off_hours) * 3600 + off_minutes * 60;
    if (negative) offset_seconds = -offset_seconds;
  } else {
    return fail(Rfc3339Reader::kInvalid);
  }
  if (!r.at_end()) return fail(Rfc3339Reader::kTrailing);

  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return fail(Rfc3339Reader::kOutOfRange);

  const std::int64_t local =
      days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  const std::int64_t utc = local - offset_seconds;
  if (utc < kMinSeconds || utc >= kEndSeconds) return fail(kOutsideYears);
  return Timestamp(utc, nanos);
}

#undef VOSTREL_TRY_ASSIGN
#undef VOSTREL_TRY

std::optional<Timestamp> Timestamp::checked_add(std::int64_t seconds, std::uint32_t nanos) const {
  std::int64_t total_seconds = 0;
  if (__builtin_add_overflow(seconds_, seconds, &total_seconds)) return std::nullopt;
  std::uint64_t total_nanos = static_cast<std::uint64_t>(nanos_) + nanos;
  if (__builtin_add_overflow(total_seconds, static_cast<std::int64_t>(total_nanos / 1000000000u),
                             &total_seconds))
    return std::nullopt;
  total_nanos %= 1000000000u;
  if (total_seconds < kMinSeconds || total_seconds >= kEndSeconds) return std::nullopt;
  return Timestamp(total_seconds, static_cast<std::uint32_t>(total_nanos));
}

}  // namespace vostrel
