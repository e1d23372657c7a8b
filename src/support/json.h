#pragma once

// Free JSON values (a claim's value, metadata, rationales). Objects are held in
// a std::map, so their keys are always in ascending byte order, which is the
// order every writer of this system needs. Integers and floats stay distinct.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace vostrel {

using Json = nlohmann::json;

// Compact text, keys in ascending byte order, floats in their shortest
// round-trip form (a whole float keeps ".0"), non-finite floats as null. (The
// library's dump() writes some floats otherwise, 1e14 as
// "100000000000000.0" and 0.0001 as "0.0001" where this gives "1e+14" and
// "1e-04", which would change the stored text of such values.)
std::string write_json(const Json& value);

// `text` as a JSON string, quotes included, appended to `out`: quotes,
// backslashes and control characters escaped, UTF-8 passed through.
void append_json_string(std::string& out, std::string_view text);

// How deep a free JSON value may nest: this many levels of arrays and
// objects, counting the value itself. Values are refused past it wherever
// they come from (a request, or text stored by another program), since
// every walk over a value (writing, comparing, turning it into Python
// objects) recurses once per level.
constexpr std::size_t kMaxJsonNesting = 128;

// "JSON nested too deeply: more than {limit} levels of arrays and objects"
std::string json_nesting_message(std::size_t limit);

// Parses one JSON text (surrounding whitespace allowed) of at most
// kMaxJsonNesting levels. Duplicate object keys: the last one wins. The
// message is the parser's, or json_nesting_message for deeper text.
TextResult<Json> parse_json(std::string_view text);

// Structural equality in which numbers are equal only when both are integers of
// the same value or both are floats of the same value (so 1 and 1.0 differ).
bool json_equal(const Json& a, const Json& b);

// Shortest decimal text that reads back as the same 32-bit float (0.7f -> "0.7").
std::string format_f32(float value);
// Shortest decimal text that reads back as the same double; whole values keep a
// ".0" (1.0 -> "1.0"), as JSON writers of this system do.
std::string format_f64(double value);

// A 32-bit float as stored in a rationale: its double widening, or null when
// it is not finite (0.8f -> 0.800000011920929).
Json widened_f32(float value);

}  // namespace vostrel
