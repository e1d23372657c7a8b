#pragma once

// ValueSources over JSON. JsonTextTree keeps every member of an object in the
// order written, duplicates included, so readers can refuse a repeated key in
// stored text; a parsed Json (std::map) would silently keep only one.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "types/value_io.h"

namespace vostrel {

// One parsed JSON value. Objects hold parallel `keys` and `children`; arrays
// hold `children` only.
struct JsonTextNode {
  ValueSource::Kind kind = ValueSource::Kind::Null;
  bool boolean = false;
  bool is_unsigned = false;  // Int: which of the two integers holds the value
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  double f64 = 0.0;
  std::string text;
  std::vector<std::string> keys;
  std::vector<JsonTextNode> children;
};

// How deep a stored record may nest. The deepest record form that holds a
// free value (an adjudication request holds its claims' facts) puts the value
// three levels down, and a value may nest kMaxJsonNesting levels itself; the
// margin keeps every record the engine writes readable.
constexpr std::size_t kMaxJsonDepth = kMaxJsonNesting + 8;

// Parses one JSON text (surrounding whitespace allowed). Fails with the
// parser's message, or json_nesting_message when values nest deeper than
// kMaxJsonDepth.
TextResult<JsonTextNode> parse_json_text_tree(std::string_view text);

// Reads a JsonTextNode; the node must outlive the source.
class JsonTextSource final : public ValueSource {
 public:
  explicit JsonTextSource(const JsonTextNode& node) : node_(node) {}

  Kind kind() const override { return node_.kind; }
  std::string describe() const override;
  bool get_bool() const override { return node_.boolean; }
  TextResult<std::int64_t> get_i64() const override;
  TextResult<std::uint64_t> get_u64() const override;
  double get_f64() const override;
  TextResult<std::string> get_string() const override { return node_.text; }
  TextResult<void> for_each_element(const ElementFn& fn) const override;
  TextResult<void> for_each_member(const MemberFn& fn) const override;
  bool null_float_is_nan() const override { return true; }
  // Duplicate keys: the last one wins, as in parse_json.
  TextResult<Json> to_json() const override;

 private:
  const JsonTextNode& node_;
};

// Reads an in-memory Json value (no duplicate keys possible; members in
// ascending key order); the value must outlive the source.
class JsonValueSource final : public ValueSource {
 public:
  explicit JsonValueSource(const Json& value) : value_(value) {}

  Kind kind() const override;
  std::string describe() const override;
  bool get_bool() const override;
  TextResult<std::int64_t> get_i64() const override;
  TextResult<std::uint64_t> get_u64() const override;
  double get_f64() const override;
  TextResult<std::string> get_string() const override;
  TextResult<void> for_each_element(const ElementFn& fn) const override;
  TextResult<void> for_each_member(const MemberFn& fn) const override;
  bool null_float_is_nan() const override { return true; }
  TextResult<Json> to_json() const override { return value_; }

 private:
  const Json& value_;
};

// serde-style descriptions shared by the sources: string "abc", integer `5`,
// floating point `1.5`, boolean `true`, null, map, sequence.
std::string describe_string(std::string_view text);
std::string describe_integer(std::string_view digits);
std::string describe_float(double value);
std::string describe_bool(bool value);

}  // namespace vostrel
