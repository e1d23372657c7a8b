/*
 * Two ValueSource implementations over JSON, with one shared set of error descriptions.
 * parse_json_text_tree feeds the nlohmann SAX parser into TreeBuilder, which builds a JsonTextNode
 * tree that keeps object members in written order, duplicates included. JsonTextSource reads that
 * tree and converts it to Json only on request. JsonValueSource reads an already parsed Json. Both
 * describe values in the same wording, so error messages match whichever source a reader is given.
 */
#include "types/json_source.h"

#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "support/debug_text.h"

namespace vostrel {

namespace {

using Kind = ValueSource::Kind;

// Builds a JsonTextNode from the parser's events. Containers under
// construction wait on `stack_`; a finished value is attached to the
// container on top (with the key recorded by key()) or becomes the root.
class TreeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Every SAX callback returns true to continue parsing. Returning false stops the parse, and
  // finish() then reports error_.
  bool null() { return attach(JsonTextNode{}); }
  bool boolean(bool v) {
    JsonTextNode n;
    n.kind = Kind::Bool;
    n.boolean = v;
    return attach(std::move(n));
  }
  bool number_integer(number_integer_t v) {
    JsonTextNode n;
    n.kind = Kind::Int;
    n.i64 = v;
    return attach(std::move(n));
  }
  // The parser reports non-negative integers here and negative ones through number_integer. Both
  // become Kind::Int, and is_unsigned records which field holds the value.
  bool number_unsigned(number_unsigned_t v) {
    JsonTextNode n;
    n.kind = Kind::Int;
    n.is_unsigned = true;
    n.u64 = v;
    return attach(std::move(n));
  }
  // The raw number text from the parser is ignored; only the double is kept.
  bool number_float(number_float_t v, const string_t&) {
    JsonTextNode n;
    n.kind = Kind::Float;
    n.f64 = v;
    return attach(std::move(n));
  }
  bool string(string_t& v) {
    JsonTextNode n;
    n.kind = Kind::String;
    n.text = std::move(v);
    return attach(std::move(n));
  }
  // Refused so that the tree holds only JSON kinds.
  bool binary(binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return open(Kind::Object); }
  // Recorded on the open object and paired later with the next attached child, so keys[i] always
  // names children[i]. A repeated key is kept, not replaced.
  bool key(string_t& k) {
    stack_.back().keys.push_back(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_array() { return close(); }
  // Keeps the parser's own message for finish() to return.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  // No root means no complete value was seen. The generic message is used only when no callback
  // recorded a more specific one.
  TextResult<JsonTextNode> finish(bool ok) {
    if (!ok || !has_root_) {
      if (error_.empty()) error_ = "invalid JSON text";
      return fail(std::move(error_));
    }
    return std::move(root_);
  }

 private:
  bool open(Kind kind) {
    // Counts open containers. Example: with a limit of D, the outermost D levels open, and the
    // container that would be level D+1 fails with json_nesting_message.
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = json_nesting_message(kMaxJsonDepth);
      return false;
    }
    JsonTextNode n;
    n.kind = kind;
    stack_.push_back(std::move(n));
    return true;
  }
  // The finished container is moved off the stack before attaching, so it lands in its parent, now
  // on top, or becomes the root.
  bool close() {
    JsonTextNode done = std::move(stack_.back());
    stack_.pop_back();
    return attach(std::move(done));
  }
  bool attach(JsonTextNode n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      has_root_ = true;
    } else {
      stack_.back().children.push_back(std::move(n));
    }
    return true;
  }

  std::vector<JsonTextNode> stack_;
  JsonTextNode root_;
  bool has_root_ = false;
  std::string error_;
};

// Converts a tree into Json recursively. Other, like Null, becomes null.
Json node_to_json(const JsonTextNode& n) {
  switch (n.kind) {
    case Kind::Null:
    case Kind::Other:
      return Json(nullptr);
    case Kind::Bool:
      return Json(n.boolean);
    case Kind::Int:
      return n.is_unsigned ? Json(n.u64) : Json(n.i64);
    case Kind::Float:
      return Json(n.f64);
    case Kind::String:
      return Json(n.text);
    case Kind::Array: {
      Json out = Json::array();
      for (const auto& c : n.children) out.push_back(node_to_json(c));
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      // Assignment by key means that for a repeated key the last member overwrites earlier ones.
      for (std::size_t i = 0; i < n.children.size(); ++i) out[n.keys[i]] = node_to_json(n.children[i]);
      return out;
    }
  }
  // Reached only for a kind value outside the enumerators.
  return Json(nullptr);
}

// Example: "invalid value: integer `-1`, expected u64".
std::string out_of_range(const std::string& found, const char* expected) {
  return "invalid value: " + found + ", expected " + expected;
}

}  // namespace

std::string describe_string(std::string_view text) { return "string " + debug_quoted(text); }

std::string describe_integer(std::string_view digits) {
  return "integer `" + std::string(digits) + "`";
}

std::string describe_float(double value) {
  return "floating point `" + format_f64(value) + "`";
}

std::string describe_bool(bool value) {
  return std::string("boolean `") + (value ? "true" : "false") + "`";
}

TextResult<JsonTextNode> parse_json_text_tree(std::string_view text) {
  TreeBuilder builder;
  bool ok = false;
  // The parser reports through parse_error(); guard against a throw anyway,
  // since nothing above this layer expects one.
  try {
    // sax_parse consumes the whole input. Its return value is false when any callback stopped the
    // parse.
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return builder.finish(ok);
}

// ---- JsonTextSource

std::string JsonTextSource::describe() const {
  // Integer digits come from whichever field holds the value, so a large unsigned value is shown
  // exactly.
  switch (node_.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return describe_bool(node_.boolean);
    case Kind::Int:
      return describe_integer(node_.is_unsigned ? std::to_string(node_.u64)
                                                : std::to_string(node_.i64));
    case Kind::Float: return describe_float(node_.f64);
    case Kind::String: return describe_string(node_.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    case Kind::Other: return "unsupported value";
  }
  return "unsupported value";
}

// A signed value is returned as is. An unsigned value above the int64 maximum fails, for example
// 9223372036854775808 gives "invalid value: integer `9223372036854775808`, expected i64".
TextResult<std::int64_t> JsonTextSource::get_i64() const {
  if (!node_.is_unsigned) return node_.i64;
  if (node_.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return fail(out_of_range(describe(), "i64"));
  return static_cast<std::int64_t>(node_.u64);
}

// The mirror case: only a negative signed value fails, for example -1.
TextResult<std::uint64_t> JsonTextSource::get_u64() const {
  if (node_.is_unsigned) return node_.u64;
  if (node_.i64 < 0) return fail(out_of_range(describe(), "u64"));
  return static_cast<std::uint64_t>(node_.i64);
}

// Integers are converted to double, so values beyond 2^53 may round. A node of any other kind
// yields 0.0 because its integer fields keep their zero defaults.
double JsonTextSource::get_f64() const {
  if (node_.kind == Kind::Float) return node_.f64;
  return node_.is_unsigned ? static_cast<double>(node_.u64) : static_cast<double>(node_.i64);
}

// Visits children in order and stops at the first failing callback, returning its error. A node
// without children succeeds with no calls.
TextResult<void> JsonTextSource::for_each_element(const ElementFn& fn) const {
  for (const auto& c : node_.children) {
    auto r = fn(JsonTextSource(c));
    if (!r) return r;
  }
  return {};
}

// Members arrive in written order, and a repeated key is visited once per occurrence. This lets a
// reader detect and refuse duplicates.
TextResult<void> JsonTextSource::for_each_member(const MemberFn& fn) const {
  for (std::size_t i = 0; i < node_.children.size(); ++i) {
    auto r = fn(node_.keys[i], JsonTextSource(node_.children[i]));
    if (!r) return r;
  }
  return {};
}

TextResult<Json> JsonTextSource::to_json() const { return node_to_json(node_); }

// ---- JsonValueSource

ValueSource::Kind JsonValueSource::kind() const {
  // Signed and unsigned integers both map to Int, while binary and discarded values map to Other.
  switch (value_.type()) {
    case Json::value_t::null: return Kind::Null;
    case Json::value_t::boolean: return Kind::Bool;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return Kind::Int;
    case Json::value_t::number_float: return Kind::Float;
    case Json::value_t::string: return Kind::String;
    case Json::value_t::array: return Kind::Array;
    case Json::value_t::object: return Kind::Object;
    case Json::value_t::binary:
    case Json::value_t::discarded: return Kind::Other;
  }
  return Kind::Other;
}

std::string JsonValueSource::describe() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return describe_bool(value_.get<bool>());
    case Kind::Int:
      return describe_integer(value_.is_number_unsigned()
                                  ? std::to_string(value_.get<std::uint64_t>())
                                  : std::to_string(value_.get<std::int64_t>()));
    case Kind::Float: return describe_float(value_.get<double>());
    case Kind::String: return describe_string(value_.get_ref<const std::string&>());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    case Kind::Other: return "unsupported value";
  }
  return "unsupported value";
}

// A non-boolean reads as false rather than failing.
bool JsonValueSource::get_bool() const { return value_.is_boolean() && value_.get<bool>(); }

TextResult<std::int64_t> JsonValueSource::get_i64() const {
  // Json keeps the unsigned/signed distinction, so the range checks match JsonTextSource's and
  // give the same messages.
  if (value_.is_number_unsigned()) {
    const auto u = value_.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(out_of_range(describe(), "i64"));
    return static_cast<std::int64_t>(u);
  }
  return value_.get<std::int64_t>();
}

TextResult<std::uint64_t> JsonValueSource::get_u64() const {
  if (value_.is_number_unsigned()) return value_.get<std::uint64_t>();
  const auto i = value_.get<std::int64_t>();
  if (i < 0) return fail(out_of_range(describe(), "u64"));
  return static_cast<std::uint64_t>(i);
}

// Any non-number reads as 0.0.
double JsonValueSource::get_f64() const { return value_.is_number() ? value_.get<double>() : 0.0; }

TextResult<std::string> JsonValueSource::get_string() const {
  // Unlike JsonTextSource, a wrong kind fails here with a type message.
  if (!value_.is_string()) return fail(invalid_type_message(*this, "a string"));
  return value_.get<std::string>();
}

TextResult<void> JsonValueSource::for_each_element(const ElementFn& fn) const {
  // A non-array succeeds with no calls.
  if (!value_.is_array()) return {};
  for (const auto& e : value_) {
    auto r = fn(JsonValueSource(e));
    if (!r) return r;
  }
  return {};
}

TextResult<void> JsonValueSource::for_each_member(const MemberFn& fn) const {
  if (!value_.is_object()) return {};
  // Json objects iterate in ascending key order, so members arrive sorted and never repeat.
  for (auto it = value_.begin(); it != value_.end(); ++it) {
    auto r = fn(it.key(), JsonValueSource(*it));
    if (!r) return r;
  }
  return {};
}

}  // namespace vostrel
