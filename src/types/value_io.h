#pragma once

// The two abstract ends of every record form. Each record is written once, to a
// ValueSink (JSON text, or Python objects in the binding), and read once, from
// a ValueSource (parsed JSON text, or Python objects in the binding), so both
// directions give the same shapes and the same messages everywhere.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace vostrel {

class ValueSink {
 public:
  virtual ~ValueSink() = default;
  virtual void null_value() = 0;
  virtual void bool_value(bool v) = 0;
  virtual void int_value(std::int64_t v) = 0;
  virtual void uint_value(std::uint64_t v) = 0;
  // A 32-bit float. JSON text: its shortest round-trip form, null when not
  // finite. Python: the float equal to its double widening.
  virtual void f32_value(float v) = 0;
  virtual void f64_value(double v) = 0;
  virtual void string_value(std::string_view v) = 0;
  // An enumeration's name: one text of a small fixed set. Written like any
  // text unless the sink makes use of knowing that.
  virtual void name_value(std::string_view name) { string_value(name); }
  // A free JSON value, written as it is (object keys ascending).
  virtual void json_value(const Json& v) = 0;
  virtual void begin_object() = 0;
  // A record's field name: one of the record forms' fixed names.
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
};

class ValueSource {
 public:
  // Other: a value no record form can hold (a Python object of another type).
  enum class Kind { Null, Bool, Int, Float, String, Array, Object, Other };

  using ElementFn = std::function<TextResult<void>(const ValueSource&)>;
  using MemberFn = std::function<TextResult<void>(std::string_view key, const ValueSource&)>;

  virtual ~ValueSource() = default;
  virtual Kind kind() const = 0;

  // What this value is, for "invalid type: {found}, expected {expected}"
  // (for example: string "abc", integer `5`, floating point `1.5`, map, sequence, null).
  virtual std::string describe() const = 0;

  // Only valid for the matching kind(); readers check kind() first.
  virtual bool get_bool() const = 0;
  virtual TextResult<std::int64_t> get_i64() const = 0;   // Int
  virtual TextResult<std::uint64_t> get_u64() const = 0;  // Int
  virtual double get_f64() const = 0;                     // Int or Float
  virtual TextResult<std::string> get_string() const = 0; // String

  // Array: each element in order. Object: each member in order; a source that
  // can hold a key twice (JSON text) reports both. The first failure returned
  // by the callback stops the walk and is returned.
  virtual TextResult<void> for_each_element(const ElementFn& fn) const = 0;
  virtual TextResult<void> for_each_member(const MemberFn& fn) const = 0;

  // The value as a free JSON value (claim values, metadata, rationales).
  virtual TextResult<Json> to_json() const = 0;

  // Stored JSON writes a non-finite 32-bit float as null, so sources of stored
  // text read such a null back as NaN; request sources (Python) refuse it.
  virtual bool null_float_is_nan() const { return false; }
};

// Builds "invalid type: {found}, expected {expected}".
std::string invalid_type_message(const ValueSource& found, std::string_view expected);

}  // namespace vostrel
