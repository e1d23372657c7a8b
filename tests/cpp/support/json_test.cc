/*
 * Tests the JSON helpers built on the Json library type. write_json gives compact text with sorted
 * keys and keeps integer and float kinds apart. parse_json matches Json::parse in value, kind and
 * message, yet refuses nesting beyond kMaxJsonNesting. json_equal compares with kinds, and
 * format_f32, format_f64 and widened_f32 give round-trip texts. The parsed helper turns a failed
 * parse into a test failure, so later checks still run.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vostrel {
namespace {

// Returns a default-constructed Json on failure after recording the error, so callers can keep
// comparing.
Json parsed(std::string_view text) {
  auto j = parse_json(text);
  EXPECT_TRUE(j) << j.error();
  return j ? *j : Json();
}

TEST(JsonTest, WriteIsCompactWithSortedKeys) {
  Json v = parsed(R"({"b": 1, "a": {"z": [1, 2.5, null], "y": true}, "B": "x"})");
  // "B" sorts before "a" and "b" because uppercase letters come first in byte order. Keys of
  // nested objects are sorted too.
  EXPECT_EQ(write_json(v), R"({"B":"x","a":{"y":true,"z":[1,2.5,null]},"b":1})");
}

TEST(JsonTest, WriteKeepsNumberKinds) {
  struct Case {
    Json value;
    const char* text;
  };
  // Doubles here keep a fraction or exponent ("1.0", "-0.0" with its sign), and 64-bit integers at
  // both ends are written exactly. NaN and infinity, which JSON cannot hold, become null.
  for (const Case& c : {
           Case{Json(1), "1"},
           Case{Json(1.0), "1.0"},
           Case{Json(-0.0), "-0.0"},
           Case{Json(0.1), "0.1"},
           Case{Json(static_cast<double>(0.7f)), "0.699999988079071"},
           Case{Json(1e20), "1e+20"},
           Case{Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
           Case{Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
           Case{Json(std::nan("")), "null"},
           Case{Json(std::numeric_limits<double>::infinity()), "null"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(write_json(c.value), c.text);
    // null texts are skipped because reading "null" gives a null value, not the NaN or infinity
    // that was written.
    if (std::string(c.text) != "null") {
      // What is written reads back as the same kind and value.
      EXPECT_TRUE(json_equal(parsed(c.text), c.value));
    }
  }
}

TEST(JsonTest, WriteEscapesStringsLikeStandardJson) {
  const Json v = std::string("q\"b\\n\nr\rt\tb\bf\f\x01\x1f\x7f é ✓");
  EXPECT_EQ(write_json(v), "\"q\\\"b\\\\n\\nr\\rt\\tb\\bf\\f\\u0001\\u001f\x7f é ✓\"");
  EXPECT_EQ(parsed(write_json(v)), v);
}

TEST(JsonTest, ParseKeepsIntegersAndFloatsApart) {
  // 18446744073709551615 is above the int64 range, so it is kept unsigned. 1e2 has an exponent, so
  // it reads as a float even though its value is whole.
  Json v = parsed(R"([1, 1.0, -3, 18446744073709551615, 1e2])");
  EXPECT_TRUE(v[0].is_number_integer());
  EXPECT_TRUE(v[1].is_number_float());
  EXPECT_EQ(v[2].get<std::int64_t>(), -3);
  EXPECT_TRUE(v[3].is_number_unsigned());
  EXPECT_TRUE(v[4].is_number_float());
}

TEST(JsonTest, ParseFailsWithTheParsersMessage) {
  // Covers empty text, an unclosed object, a trailing comma, a missing colon, a truncated literal
  // and two values in a row.
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "nul", "1 2"}) {
    SCOPED_TRACE(text);
    auto v = parse_json(text);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find("parse error"), std::string::npos) << v.error();
  }
  // Duplicate keys are accepted and the later value replaces the earlier, here giving 2.
  EXPECT_EQ(parsed("  {\"a\":1,\"a\":2} \n")["a"], 2);  // last duplicate wins
}

// parse_json reads common texts itself and hands the rest to the library
// parser; either way the value (kinds included) and the message must be the
// library's own.
TEST(JsonTest, ParseAgreesWithTheLibraryParserOnEveryShape) {
  // Covers shapes parse_json may read itself: big and negative integers, exponents, duplicate keys
  // with differing value kinds, escapes, surrogate pairs, raw UTF-8, a byte-order mark and deep
  // arrays. Malformed texts follow.
  const char* texts[] = {
      R"({"route":"cheap_path"})", R"("v")", "[]", "{}", " [ 1 , -2 , 0 , -0 ] ",
      "123456789012345678", "-123456789012345678", "18446744073709551615",
      "99999999999999999999", "0.9", "-1.5e-3", "1E5", "2.5E+2", "1e400", "1e-400",
      R"({"a":1,"a":{"b":2}})", R"({"a":{"x":1},"a":[true,false,null]})",
      R"(["tab\tescaped","caf\u00e9","\ud83d\ude00"])", "\"caf\xc3\xa9\"", "\"\x7f\"",
      "\xef\xbb\xbf{}",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
      // malformed: the messages must be the library's
      "", "01", "-", "1.", ".5", "+1", "[1,]", R"({"a" 1})", R"({"a":1,})", "tru", "nul",
      "\"unterminated", "\"ctl\x01\"", "[1] x", "{\"k\":}"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto ours = parse_json(text);
    // Whether Json::parse throws decides which branch checks each text, so the library judges each
    // text, not the grouping of the list.
    try {
      const Json theirs = Json::parse(std::string_view(text));
      ASSERT_TRUE(ours) << ours.error();
      // Comparing dump, type and json_equal together catches a value that prints alike but has
      // another kind, such as unsigned where the library reads a signed integer.
      EXPECT_EQ(ours->dump(), theirs.dump());
      EXPECT_EQ(ours->type(), theirs.type());
      EXPECT_TRUE(json_equal(*ours, theirs));
    } catch (const std::exception& e) {
      ASSERT_FALSE(ours);
      EXPECT_EQ(ours.error(), e.what());
    }
  }
}

TEST(JsonTest, ParseRefusesTextNestedDeeperThanTheLimit) {
  // Builds depth openers, a 1, then depth closers. With depth 2 and "[" "]" that gives "[[1]]".
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string refused = "JSON nested too deeply: more than 128 levels of arrays and objects";
  struct Case {
    std::string text;
    bool readable;
  };
  for (const Case& c : {
           // Exactly kMaxJsonNesting levels is accepted and one more is refused, for arrays and
           // objects alike.
           Case{nested(kMaxJsonNesting, "[", "]"), true},
           Case{nested(kMaxJsonNesting, "{\"k\":", "}"), true},
           Case{nested(kMaxJsonNesting + 1, "[", "]"), false},
           Case{nested(kMaxJsonNesting + 1, "{\"k\":", "}"), false},
           Case{nested(50'000, "[", "]"), false},
           // Unclosed, as another program might leave it: still the limit.
           Case{std::string(50'000, '['), false},
           // Brackets inside strings (escaped quotes too) are text.
           Case{"[\"\\\"" + std::string(500, '[') + "\"]", true},
       }) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // The unclosed and 50,000-deep texts must fail with the nesting message, not a parse error, so
    // depth is refused before the end of the text is reached.
    auto v = parse_json(c.text);
    if (c.readable) {
      EXPECT_TRUE(v) << v.error();
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), refused);
    }
  }
}

TEST(JsonTest, EqualityDistinguishesIntegersFromFloats) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Each pair is checked both ways. Kind matters (1 vs 1.0), object key order does not, array
  // order and length do, and 0.0 equals -0.0.
  for (const Case& c : {
           Case{"1", "1.0", false},
           Case{"1", "1", true},
           Case{"1.5", "1.5", true},
           Case{"0.0", "-0.0", true},
           Case{"18446744073709551615", "18446744073709551615", true},
           Case{"5", "-5", false},
           Case{R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
           Case{R"({"a":1})", R"({"a":1.0})", false},
           Case{R"({"a":1})", R"({"a":1,"b":null})", false},
           Case{R"({"a":null})", R"({"b":null})", false},
           Case{"[1,2]", "[2,1]", false},
           Case{"[1]", "[1,1]", false},
           Case{"null", "false", false},
           Case{R"("1")", "1", false},
       }) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(json_equal(parsed(c.a), parsed(c.b)), c.equal);
    EXPECT_EQ(json_equal(parsed(c.b), parsed(c.a)), c.equal);
  }
  // A signed and an unsigned integer of one value are one integer.
  EXPECT_TRUE(json_equal(Json(std::int64_t{7}), Json(std::uint64_t{7})));
  EXPECT_FALSE(json_equal(Json(std::int64_t{-1}), Json(std::numeric_limits<std::uint64_t>::max())));
}

TEST(JsonTest, FloatTextsAreShortestRoundTripAndValidJson) {
  struct Case {
    float value;
    const char* f32;
    const char* f64_of_widening;
  };
  // format_f32 gives each float its shortest text that reads back to the same float (0.7f gives
  // "0.7"). Widening to double first exposes the float's binary value (0.699999988079071). The
  // parsed text must be a float that narrows back exactly.
  for (const Case& c : {
           Case{0.7f, "0.7", "0.699999988079071"},
           Case{0.9f, "0.9", "0.8999999761581421"},
           Case{0.8f, "0.8", "0.800000011920929"},
           Case{1.0f, "1.0", "1.0"},
           Case{0.0f, "0.0", "0.0"},
           Case{-2.0f, "-2.0", "-2.0"},
           Case{0.5f, "0.5", "0.5"},
           Case{1e-7f, "1e-07", "1.0000000116860974e-07"},
           Case{3e38f, "3e+38", "3.0000000054977558e+38"},
       }) {
    SCOPED_TRACE(c.f32);
    EXPECT_EQ(format_f32(c.value), c.f32);
    EXPECT_EQ(format_f64(static_cast<double>(c.value)), c.f64_of_widening);
    Json back = parsed(c.f32);
    EXPECT_TRUE(back.is_number_float());
    EXPECT_EQ(static_cast<float>(back.get<double>()), c.value);
  }
}

TEST(JsonTest, WidenedF32) {
  // widened_f32 holds the double of the float itself, not of its shortest text, and non-finite
  // inputs become null.
  EXPECT_TRUE(json_equal(widened_f32(0.8f), Json(0.800000011920929)));
  EXPECT_TRUE(widened_f32(std::numeric_limits<float>::quiet_NaN()).is_null());
  EXPECT_TRUE(widened_f32(-std::numeric_limits<float>::infinity()).is_null());
  EXPECT_EQ(write_json(widened_f32(0.7f)), "0.699999988079071");
}

}  // namespace
}  // namespace vostrel
