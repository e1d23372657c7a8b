/*
 * Exercises read_object_fields on a record of two required strings and one optional string, read
 * from JSON text. Members in any order, with unknown members between them, must each land in their
 * own field. Repeats, missing fields and type errors must be reported by field name, however the
 * members are ordered.
 */
#include <gtest/gtest.h>

#include <string>

#include "types/field_reader.h"
#include "types/forms.h"
#include "types/json_source.h"

namespace vostrel {
namespace {

struct Three {
  std::string a, b;
  std::optional<std::string> c;
};

// Reads {"a", "b", optional "c"} from JSON text with the shared field rules.
TextResult<Three> read_three(std::string_view text) {
  Three out;
  auto r = with_json_source(text, [&](const ValueSource& in) -> TextResult<void> {
    return read_object_fields(in, "struct Three",
                              {field("a", out.a, read_string), field("b", out.b, read_string),
                               optional_field("c", out.c, read_string)});
  });
  // A failed read passes on only its error text; out is returned only on success.
  if (!r) return fail(r.error());
  return out;
}

// Members in any order find their own fields, whatever field the search of
// the previous member ended on.
TEST(FieldReaderTest, MembersInAnyOrderReachTheirFields) {
  for (const char* text : {R"({"a":"1","b":"2","c":"3"})", R"({"c":"3","b":"2","a":"1"})",
                           R"({"b":"2","x":0,"c":"3","a":"1"})", R"({"c":"3","a":"1","b":"2"})"}) {
    SCOPED_TRACE(text);
    auto r = read_three(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->a, "1");
    EXPECT_EQ(r->b, "2");
    EXPECT_EQ(r->c, "3");
  }
}

// A repeat is caught even when other members sit between the two copies. A null for the optional c
// is accepted, which leaves the integer in a as the reported failure.
TEST(FieldReaderTest, RepeatsAndGapsAreFoundOutOfOrder) {
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {
           Case{R"({"b":"2","c":"3","a":"1","b":"4"})", "duplicate field `b`"},
           Case{R"({"c":"3","a":"1","c":"5","b":"2"})", "duplicate field `c`"},
           Case{R"({"a":"1","b":"2","a":"1"})", "duplicate field `a`"},
           Case{R"({"c":"3","b":"2"})", "missing field `a`"},
           Case{R"({"b":"2","c":null,"a":5})", "invalid type: integer `5`, expected a string"},
       }) {
    SCOPED_TRACE(c.text);
    auto r = read_three(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
}

}  // namespace
}  // namespace vostrel
