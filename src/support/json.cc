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

void write_string(std::string& out, const std::string& s) {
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

void write_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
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
      out += std::isfinite(d) ? format_f64(d) : "null";
      return;
    }
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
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
        write_string(out, k);
        out.push_back(':');
        write_value(out, e);
      }
      out.push_back('}');
      return;
    }
  }
}

bool integers_equal(const Json& a, const Json& b) {
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const std::int64_t s = a_unsigned ? b.get<std::int64_t>() : a.get<std::int64_t>();
  const std::uint64_t u = a_unsigned ? a.get<std::uint64_t>() : b.get<std::uint64_t>();
  return s >= 0 && static_cast<std::uint64_t>(s) == u;
}

// Reads the plain JSON this system writes (ASCII strings without escapes,
// integers and ordinary floats, shallow nesting) straight into a Json value.
// It gives up, and the full parser takes the whole text, on anything else:
// escapes, non-ASCII bytes, a leading zero, an integer too long to be sure of,
// a float the standard reader would not take exactly, deep nesting, and every
// malformed text, so results and messages are the full parser's throughout.
class PlainJsonReader {
 public:
  explicit PlainJsonReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool read(Json& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  static constexpr int kMaxDepth = 32;

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w)
      return false;
    p_ += w.size();
    return true;
  }

  bool string(std::string& out) {
    ++p_;  // the opening quote
    const char* start = p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.assign(start, p_);
        ++p_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    return false;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool number(Json& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* digits = p_;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    const std::size_t count = static_cast<std::size_t>(p_ - digits);
    if (count == 0 || (count > 1 && *digits == '0')) return false;
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      const char* fraction = p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      if (p_ == fraction) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* exponent = p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      if (p_ == exponent) return false;
    }
    if (!is_float) {
      // Up to 18 digits fit either integer type whatever they are.
      if (count > 18) return false;
      std::uint64_t value = 0;
      for (const char* d = digits; d != p_; ++d) value = value * 10 + static_cast<unsigned>(*d - '0');
      if (negative) out = Json(-static_cast<std::int64_t>(value));
      else out = Json(value);
      return true;
    }
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(start, p_, value);
    if (ec != std::errc() || ptr != p_ || !std::isfinite(value)) return false;
    out = Json(value);
    return true;
  }

  // The members of an object or the elements of an array, from the opening
  // bracket at the cursor to `close`, separated by commas; `item` reads one
  // (the cursor on its first non-space byte).
  template <class Item>
  bool items(char close, Item item) {
    ++p_;  // the opening bracket
    skip_space();
    if (p_ != end_ && *p_ == close) {
      ++p_;
      return true;
    }
    while (true) {
      skip_space();
      if (!item()) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != close) return false;
      ++p_;
      return true;
    }
  }

  bool value(Json& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = Json(std::move(text));
        return true;
      }
      case '{': {
        if (depth >= kMaxDepth) return false;
        out = Json::object();
        return items('}', [&] {
          if (p_ == end_ || *p_ != '"') return false;
          std::string key;
          if (!string(key)) return false;
          skip_space();
          if (p_ == end_ || *p_ != ':') return false;
          ++p_;
          skip_space();
          // A repeated key: the last one wins, as with the full parser.
          return value(out[key], depth + 1);
        });
      }
      case '[': {
        if (depth >= kMaxDepth) return false;
        out = Json::array();
        return items(']', [&] {
          out.push_back(Json());
          return value(out.back(), depth + 1);
        });
      }
      case 't':
        out = Json(true);
        return word("true");
      case 'f':
        out = Json(false);
        return word("false");
      case 'n':
        out = Json(nullptr);
        return word("null");
      default:
        if (*p_ == '-' || is_digit(*p_)) return number(out);
        return false;
    }
  }

  const char* p_;
  const char* end_;
};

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
  Json plain;
  if (PlainJsonReader(text).read(plain)) return plain;
  // The plain reader gives up on anything deeper than a few levels, so the
  // depth is only measured here.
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
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

std::string format_f32(float value) { return shortest(value); }

std::string format_f64(double value) { return shortest(value); }

Json widened_f32(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  return Json(static_cast<double>(value));
}

}  // namespace vostrel
