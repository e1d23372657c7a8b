/*
 * Covers Uuid: random version 4 generation, the nil value, and parsing of hyphenated, plain,
 * braced and urn:uuid: forms in any letter case. It also checks error messages with 1-based
 * positions, byte ordering, and a round trip of generated byte patterns through lowercase and
 * uppercase text. Every accepted spelling must print back as the same lowercase hyphenated text.
 */
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <set>
#include <string>

namespace vostrel {
namespace {

// The lowercase hyphenated text that every accepted spelling below must print back as.
constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidTest, NewRandomIsVersionFourLowercaseAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string text = Uuid::new_random().to_string();
    ASSERT_EQ(text.size(), 36u);
    // Position 14 holds the version digit, and position 19 holds the variant digit, which must be
    // 8, 9, a or b.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;  // RFC variant
    for (std::size_t j = 0; j < text.size(); ++j) {
      // Hyphens split the 36 characters into groups of 8, 4, 4, 4 and 12; every other character
      // must be lowercase hex.
      if (j == 8 || j == 13 || j == 18 || j == 23) EXPECT_EQ(text[j], '-') << text;
      else EXPECT_TRUE(std::isdigit(text[j]) || (text[j] >= 'a' && text[j] <= 'f')) << text;
    }
    seen.insert(text);
  }
  // All 64 draws must differ, since any repeat would shrink the set below 64.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UuidTest, NilPrintsAsZeros) {
  EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Uuid::nil().is_nil());
  EXPECT_FALSE(Uuid::parse(kCanonical)->is_nil());
}

TEST(UuidTest, ParseAcceptsEveryForm) {
  for (const char* text : {
           "67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67E55044-10B1-426F-9247-BB680E5FE0C8",
           "67e5504410b1426f9247bb680e5fe0c8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
           "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
           "67E55044-10b1-426F-9247-bb680e5fe0C8",
       }) {
    SCOPED_TRACE(text);
    auto parsed = Uuid::parse(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->to_string(), kCanonical);
  }
}

TEST(UuidTest, ParseRejectsMalformedTexts) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  for (const Case& c : {
           // Positions in messages count from 1 and include the brace, so the bad last digit is at
           // 36 hyphenated, 32 plain and 37 braced. A trailing newline is reported at 37. A
           // 35-character text fails on length, and hyphens in the wrong places fail on group
           // length.
           Case{"not-a-uuid", "found `n` at 1"},
           Case{"", "invalid length"},
           Case{"67e55044-10b1-426f-9247-bb680e5fe0c8\n", "at 37"},
           Case{" 67e55044-10b1-426f-9247-bb680e5fe0c8", "at 1"},
           Case{"67e55044-10b1-426f-9247-bb680e5fe0cg", "found `g` at 36"},
           Case{"67e5504410b1426f9247bb680e5fe0cg", "found `g` at 32"},
           Case{"{67e55044-10b1-426f-9247-bb680e5fe0cg}", "found `g` at 37"},
           Case{"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid length"},
           Case{"67e5504410b1-426f-9247-bb680e5fe0c8a", "invalid group length"},
           Case{"{67e55044-10b1-426f-9247-bb680e5fe0c8", "`}`"},
           Case{"urn:uuid:", "invalid length"},
       }) {
    SCOPED_TRACE(c.text);
    auto parsed = Uuid::parse(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find(c.message_part), std::string::npos) << parsed.error();
  }
}

// Lowercase hex digits sort in ASCII in the same order as their values, so byte order and
// canonical text order agree.
TEST(UuidTest, OrdersAsBytesWhichIsTextOrder) {
  auto a = *Uuid::parse("0fffffff-ffff-4fff-bfff-ffffffffffff");
  auto b = *Uuid::parse("10000000-0000-4000-8000-000000000000");
  EXPECT_LT(a, b);
  EXPECT_LT(a.to_string(), b.to_string());
  EXPECT_EQ(*Uuid::parse(kCanonical), *Uuid::parse("67E5504410B1426F9247BB680E5FE0C8"));
}

}  // namespace
}  // namespace vostrel

namespace vostrel {
namespace {

TEST(UuidTest, EveryByteValueRoundTripsThroughItsText) {
  for (int b = 0; b < 256; ++b) {
    std::array<std::uint8_t, 16> bytes{};
    // Byte i is b + 37*i taken mod 256, so b = 0 gives 0, 37, 74, 111 and so on. As b runs through
    // 0..255, each position takes every byte value once.
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(b + 37 * i);
    const Uuid uuid(bytes);
    const std::string text = uuid.to_string();
    ASSERT_EQ(Uuid::parse(text).value(), uuid) << text;
    std::string upper = text;
    // Each char goes to toupper as an unsigned char, which keeps negative char values out of the
    // call.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(Uuid::parse(upper).value(), uuid) << upper;
  }
}

TEST(UuidTest, ANonDigitAnywhereInTheHyphenatedFormIsRefused) {
  const std::string good = "0123abcd-4567-89ef-ABCD-0123456789aB";
  ASSERT_TRUE(Uuid::parse(good).has_value());
  // The bytes just outside each digit range, and bytes with the high bit set.
  for (const char bad : {'/', ':', '@', 'G', '`', 'g', ' ', '\x80', '\xff', 'z'}) {
    for (std::size_t at = 0; at < good.size(); ++at) {
      // Hyphen slots are skipped so that only hex-digit slots receive a bad byte.
      if (good[at] == '-') continue;
      std::string text = good;
      text[at] = bad;
      EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
    }
  }
}

}  // namespace
}  // namespace vostrel
