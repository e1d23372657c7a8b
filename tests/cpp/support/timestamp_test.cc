/*
 * Covers Timestamp end to end: building instants from civil dates plus nanoseconds, counting
 * seconds from the Unix epoch, writing the UTC record form and the +00:00 offset form, and parsing
 * RFC 3339 text with offsets and lenient spellings. It also covers the year, month and date
 * patterns, bounded addition, clock reads and ordering. Most tests loop over a table of cases
 * under SCOPED_TRACE, so a failing row names its input. Writer and parser are checked against each
 * other: built instants must parse back equal, and parsed text must write back as the expected
 * record string.
 */
#include "support/timestamp.h"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

// Fraction digits are written in groups of three, using the shortest group that holds the
// nanoseconds exactly, and none at all when they are zero. For example, 250000000 gives .250, 1000
// needs .000001 and 1 needs all nine digits.
TEST(TimestampTest, RecordAndOffsetFormsChooseFractionDigits) {
  struct Case {
    std::uint32_t nanos;
    const char* record;
  };
  for (const Case& c : {
           Case{0, "2024-05-03T10:15:00Z"},
           Case{250000000, "2024-05-03T10:15:00.250Z"},
           Case{1000, "2024-05-03T10:15:00.000001Z"},
           Case{1, "2024-05-03T10:15:00.000000001Z"},
           Case{123456000, "2024-05-03T10:15:00.123456Z"},
           Case{999999999, "2024-05-03T10:15:00.999999999Z"},
       }) {
    SCOPED_TRACE(c.record);
    const Timestamp t = Timestamp::from_civil(2024, 5, 3, 10, 15, 0, c.nanos);
    EXPECT_EQ(t.to_record_string(), c.record);
    std::string offset = c.record;
    // The offset form is the record form with its final Z swapped for +00:00, so one table checks
    // both writers.
    offset.replace(offset.size() - 1, 1, "+00:00");
    EXPECT_EQ(t.to_offset_string(), offset);
  }
}

// Each row pins a day to its seconds count. For 2000-02-29 there are 10957 days to the start of
// 2000, plus 31 and 28 for January and February, so 11016 days times 86400 gives 951782400. Year 1
// lies 719162 days before the epoch, which gives -62135596800.
TEST(TimestampTest, CivilArithmeticAcrossTheYearRange) {
  struct Case {
    int year;
    unsigned month, day;
    std::int64_t unix_seconds;
    const char* record;
  };
  for (const Case& c : {
           Case{1970, 1, 1, 0, "1970-01-01T00:00:00Z"},
           Case{2000, 2, 29, 951782400, "2000-02-29T00:00:00Z"},
           Case{1969, 12, 31, -86400, "1969-12-31T00:00:00Z"},
           Case{1, 1, 1, -62135596800, "0001-01-01T00:00:00Z"},
           Case{9999, 12, 31, 253402214400, "9999-12-31T00:00:00Z"},
       }) {
    SCOPED_TRACE(c.record);
    const Timestamp t = Timestamp::from_civil(c.year, c.month, c.day);
    EXPECT_EQ(t.unix_seconds(), c.unix_seconds);
    EXPECT_EQ(t.to_record_string(), c.record);
    // Parsing the written text must give back the same instant, so writer and parser agree at both
    // ends of the year range.
    auto back = Timestamp::parse_rfc3339(c.record);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, t);
  }
}

// Offsets are subtracted to reach UTC: 22:30 at -01:45 becomes 00:15 on the next day, crossing
// into the next year. T and Z, a space separator and a UTC suffix are accepted in either case, and
// -00:00 reads as UTC. A two-digit fraction is padded to three digits, and a tenth fraction digit
// is dropped.
TEST(TimestampTest, ParseAppliesOffsetsAndAcceptsLenientForms) {
  struct Case {
    const char* text;
    const char* record;
  };
  for (const Case& c : {
           Case{"2024-05-03T12:15:00+02:00", "2024-05-03T10:15:00Z"},
           Case{"2024-05-03T10:15:00Z", "2024-05-03T10:15:00Z"},
           Case{"2024-05-03t10:15:00z", "2024-05-03T10:15:00Z"},
           Case{"2024-05-03 10:15:00UTC", "2024-05-03T10:15:00Z"},
           Case{"2024-05-03T10:15:00utc", "2024-05-03T10:15:00Z"},
           Case{"2024-05-03T10:15:00-00:00", "2024-05-03T10:15:00Z"},
           Case{"2024-01-01T01:00:00+02:00", "2023-12-31T23:00:00Z"},
           Case{"2023-12-31T22:30:00-01:45", "2024-01-01T00:15:00Z"},
           Case{"2024-05-03T10:15:00.25Z", "2024-05-03T10:15:00.250Z"},
           Case{"2024-05-03T10:15:00.000001Z", "2024-05-03T10:15:00.000001Z"},
           Case{"2024-05-03T10:15:00.1234567891Z", "2024-05-03T10:15:00.123456789Z"},
           Case{"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
           Case{"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
           // the written offset form, with each fraction length
           Case{"2024-05-03T10:15:00+00:00", "2024-05-03T10:15:00Z"},
           Case{"2024-05-03T10:15:00.5+00:00", "2024-05-03T10:15:00.500Z"},
           Case{"2024-05-03T10:15:00.123456789+00:00", "2024-05-03T10:15:00.123456789Z"},
           Case{"2024-05-03T10:15:00.1234567891+00:00", "2024-05-03T10:15:00.123456789Z"},
           Case{"9999-12-31T23:59:59.999+00:00", "9999-12-31T23:59:59.999Z"},
           // the edges of the years a text can carry, reached through offsets
           Case{"0000-01-01T01:00:00+01:00", "0000-01-01T00:00:00Z"},
           Case{"9999-12-31T18:59:59.999999999-05:00", "9999-12-31T23:59:59.999999999Z"},
       }) {
    SCOPED_TRACE(c.text);
    auto t = Timestamp::parse_rfc3339(c.text);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->to_record_string(), c.record);
  }
}

TEST(TimestampTest, InstantsOutsideTheRecordYearsAreWrittenWithASign) {
  // Reachable only through arithmetic on seconds; the text keeps the sign.
  const Timestamp after = Timestamp(253402300800, 5000000);  // 10000-01-01
  EXPECT_EQ(after.to_record_string(), "+10000-01-01T00:00:00.005Z");
  EXPECT_EQ(after.to_offset_string(), "+10000-01-01T00:00:00.005+00:00");
  // -62167219200 is 719528 days before the epoch, which is the start of year 0000 because year
  // 0000 is a leap year. One more day back lands in year -1, which is written with a minus sign
  // and four digits.
  const Timestamp before = Timestamp(-62167219200 - 86400, 0);  // the day before 0000-01-01
  EXPECT_EQ(before.to_record_string(), "-0001-12-31T00:00:00Z");
  // The record_text view must carry the same characters as the string writer, signed year
  // included.
  EXPECT_EQ(before.record_text().view(), before.to_record_string());
}

// Each bad text maps to exactly one message. Texts that stop early, characters that fit no slot
// and anything after the offset each have their own message. Offsets need a colon, so +0200 is
// refused. Calendar limits apply: 2023 has no February 29, April has 30 days, and hour 24, minute
// 60 and second 60 are out of range. An offset that pushes the instant out of years 0000-9999 gets
// a separate message, e.g. 00:00 at +01:00 on the first day of year 0000 is an hour before it.
TEST(TimestampTest, ParseRejectsTextsThatAreNotDateTimesWithOffsets) {
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {
           Case{"2024", "premature end of input"},
           Case{"2024-05", "premature end of input"},
           Case{"2024-05-03", "premature end of input"},
           Case{"2024-05-03T10:15:00", "premature end of input"},
           Case{"2024-05-03T10:15", "premature end of input"},
           Case{"2024-05-03T10:15:00.Z", "input contains invalid characters"},
           Case{"2024-05-03X10:15:00Z", "input contains invalid characters"},
           Case{"24-05-03T10:15:00Z", "input contains invalid characters"},
           Case{"2024-05-03T10:15:00Z ", "trailing input"},
           Case{"2024-05-03T10:15:00+0200", "input contains invalid characters"},
           Case{"2024-13-03T10:15:00Z", "input is out of range"},
           Case{"2023-02-29T10:15:00Z", "input is out of range"},
           Case{"2024-04-31T10:15:00Z", "input is out of range"},
           Case{"2024-05-00T10:15:00Z", "input is out of range"},
           Case{"2024-05-03T24:00:00Z", "input is out of range"},
           Case{"2024-05-03T10:60:00Z", "input is out of range"},
           Case{"2024-05-03T10:15:60Z", "input is out of range"},
           Case{"2024-05-03T10:15:00+24:00", "input is out of range"},
           Case{"", "premature end of input"},
           Case{"2024-13-03T10:15:00+00:00", "input is out of range"},
           Case{"2024-05-03T10:15:00.+00:00", "input contains invalid characters"},
           Case{"2024-05-03T10:15:00+00:00 ", "trailing input"},
           Case{"2024-05-03T10:15:00+00:0", "premature end of input"},
           // offsets that carry the instant outside the years 0000-9999,
           // which no text form could hold
           Case{"0000-01-01T00:00:00+01:00", "instant outside the years 0000-9999"},
           Case{"0000-01-01T00:59:59.999+01:00", "instant outside the years 0000-9999"},
           Case{"9999-12-31T23:00:00-05:00", "instant outside the years 0000-9999"},
           Case{"9999-12-31 23:59:59-00:01", "instant outside the years 0000-9999"},
       }) {
    SCOPED_TRACE(c.text);
    auto t = Timestamp::parse_rfc3339(c.text);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), c.message);
  }
}

// The date patterns pad the year to four digits, so year 7 prints as 0007.
TEST(TimestampTest, DatePatterns) {
  const Timestamp t = Timestamp::from_civil(2020, 3, 15, 13, 45);
  EXPECT_EQ(t.format_year(), "2020");
  EXPECT_EQ(t.format_year_month(), "2020-03");
  EXPECT_EQ(t.format_date(), "2020-03-15");
  const Timestamp early = Timestamp::from_civil(7, 1, 2);
  EXPECT_EQ(early.format_year(), "0007");
  EXPECT_EQ(early.format_date(), "0007-01-02");
  // Before the epoch the day still comes from the floor of the division.
  EXPECT_EQ(Timestamp(-1, 0).format_date(), "1969-12-31");
}

// Nanoseconds stay within 0..999999999 and carry into seconds. (10 s, 900000000 ns) plus (5 s,
// 200000000 ns) is 16.1 s. Subtracting 20 s gives -10 s with 900000000 ns, which is the floored
// form of -9.1 s.
TEST(TimestampTest, CheckedAddCarriesNanosAndStaysWithinFourDigitYears) {
  const Timestamp t(10, 900000000);
  auto sum = t.checked_add(5, 200000000);
  ASSERT_TRUE(sum);
  EXPECT_EQ(*sum, Timestamp(16, 100000000));
  auto back = t.checked_add(-20, 0);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Timestamp(-10, 900000000));

  // The last nanosecond of year 9999 can be reached but not passed. A step to one nanosecond
  // before year 0000 also yields no value, and so does an int64 seconds overflow.
  const Timestamp last = Timestamp::from_civil(9999, 12, 31, 23, 59, 59, 999999999);
  EXPECT_TRUE(last.checked_add(0, 0));
  EXPECT_FALSE(last.checked_add(0, 1));
  EXPECT_FALSE(Timestamp::from_civil(0, 1, 1).checked_add(-1, 999999999));
  EXPECT_FALSE(t.checked_add(INT64_MAX, 0));
}

// The clock is read twice, and the second read must not come before the first. Nanos must stay
// below one second, and the value must lie after a fixed past instant, so a zero clock would fail.
TEST(TimestampTest, NowIsRecentAndOrdered) {
  const Timestamp a = Timestamp::now();
  const Timestamp b = Timestamp::now();
  EXPECT_LE(a, b);
  EXPECT_LT(a.nanos(), 1000000000u);
  EXPECT_GT(a, Timestamp::from_civil(2024, 1, 1));
}

// Seconds decide the order first and nanos only break ties, so (-1 s, 5 ns) still sorts before
// zero.
TEST(TimestampTest, OrdersBySecondsThenNanos) {
  EXPECT_LT(Timestamp(5, 999999999), Timestamp(6, 0));
  EXPECT_LT(Timestamp(-1, 5), Timestamp(0, 0));
  EXPECT_LT(Timestamp(5, 1), Timestamp(5, 2));
}

}  // namespace
}  // namespace vostrel
