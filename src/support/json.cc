/*
 * Writes, parses and compares the free JSON values in one fixed text form. write_json walks a
 * value recursively through write_value, which escapes strings with append_json_string and formats
 * floats through shortest: std::to_chars, then a forced fraction on whole numbers. parse_json
 * first scans the raw text for nesting depth, so the library parser never gets text deeper than
 * kMaxJsonNesting, and it turns the parser's exceptions into failure messages. json_equal keeps
 * integers and floats apart while comparing arrays by position and objects by key.
 */
#include "support/json.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <string>

namespace vostrel {

namespace {

// std::to_chars gives the shortest text that reads back to the same value but
// drops the fraction of whole numbers ("1"); a JSON reader would then take the
// number for an integer, so a float always keeps a fraction or an exponent.
void keep_float_shape(std::string& text) {
  // 'n' and 'i' cover the "nan" and "inf" texts to_chars writes for non-finite values, which are
  // left as they are; "1" becomes "1.0", while "1e+14" and "0.5" stay unchanged.
  for (char c : text)
    if (c == '.' || c == 'e' || c == 'E' || c == 'n' || c == 'i') return;
  text += ".0";
}

template <class F>
std::string shortest(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc() ? end : buf);
  keep_float_shape(text);
  return text;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0F]);
        } else {
          out.push_back(ch);  // UTF-8 sequences pass through unchanged
        }
    }
  }
  out.push_back('"');
}

namespace {

void write_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    // Discarded and binary values have no JSON text of their own, so they are written as null.
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      // JSON has no text for NaN or infinity, so a non-finite float is written as null.
      out += std::isfinite(d) ? format_f64(d) : "null";
      return;
    }
    case Json::value_t::string:
      append_json_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, e);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      // std::map storage: items() walks the keys in ascending byte order.
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, k);
        out.push_back(':');
        write_value(out, e);
      }
      out.push_back('}');
      return;
    }
  }
}

// A parsed integer may be held signed or unsigned depending on its value. In the mixed case a
// negative signed value never matches, so -1 and 18446744073709551615 differ even though they
// share the same bits, while signed 5 and unsigned 5 are equal.
bool integers_equal(const Json& a, const Json& b) {
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const std::int64_t s = a_unsigned ? b.get<std::int64_t>() : a.get<std::int64_t>();
  const std::uint64_t u = a_unsigned ? a.get<std::uint64_t>() : b.get<std::uint64_t>();
  return s >= 0 && static_cast<std::uint64_t>(s) == u;
}

// Whether `text` nests arrays and objects deeper than `limit`. Brackets
// inside strings do not count; malformed text is left to the parser.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Depth counts open brackets, so "[[1]]" with a limit of 1 returns true at the second '[';
      // closers at depth 0 are ignored rather than going negative.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string json_nesting_message(std::size_t limit) {
  return "JSON nested too deeply: more than " + std::to_string(limit) +
         " levels of arrays and objects";
}

std::string write_json(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

TextResult<Json> parse_json(std::string_view text) {
  // The scan runs before parsing, so text too deep for the recursive walks is refused before the
  // parser sees it.
  if (nests_deeper_than(text, kMaxJsonNesting)) return fail(json_nesting_message(kMaxJsonNesting));
  // The parser reports errors by exception; nothing above this line sees one.
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return integers_equal(a, b);
  if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
  // Any number left here is paired with a float of the other kind or with a non-number, so the two
  // are unequal.
  if (a.is_number() || b.is_number()) return false;  // 1 and 1.0 differ
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Keys within an object are unique, so equal sizes plus every key of a found in b make the
    // match go both ways.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal(*it, *other)) return false;
    }
    return true;
  }
  // Only null, boolean and string values remain here, and the library's own equality compares
  // them.
  return a == b;
}

std::string format_f32(float value) { return shortest(value); }

std::string format_f64(double value) { return shortest(value); }

Json widened_f32(float value) {
  // Non-finite floats become null here, just as write_value writes them.
  if (!std::isfinite(value)) return Json(nullptr);
  return Json(static_cast<double>(value));
}

}  // namespace vostrel
