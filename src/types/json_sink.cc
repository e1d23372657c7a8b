/*
 * Writes compact JSON by hand with no whitespace. Separators come from a stack of "first element
 * pending" flags with one flag per open container. A key emits the comma before itself and sets
 * after_key_, so the value that follows emits nothing. Callers must balance begin and end calls
 * and call key() only inside an object.
 */
#include "types/json_sink.h"

#include <cmath>
#include <string>

namespace vostrel {

// Example: begin_array, int 1, int 2, end_array yields "[" then "1" then ",2" then "]", giving
// [1,2]. At top level first_ is empty and no separator is written.
void JsonTextSink::before_value() {
  // key() already wrote any comma and the colon, so the value attaches directly. The flag is
  // cleared so the next value in the object is not skipped.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

void JsonTextSink::null_value() {
  before_value();
  out_ += "null";
}

void JsonTextSink::bool_value(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonTextSink::int_value(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void JsonTextSink::uint_value(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}

// NaN and infinities have no JSON form and are written as null.
void JsonTextSink::f32_value(float v) {
  before_value();
  out_ += std::isfinite(v) ? format_f32(v) : "null";
}

void JsonTextSink::f64_value(double v) {
  before_value();
  out_ += std::isfinite(v) ? format_f64(v) : "null";
}

void JsonTextSink::string_value(std::string_view v) {
  before_value();
  // One escaping rule for every string of the text, free values included.
  append_json_string(out_, v);
}

// The whole value is serialised by write_json and spliced in as one element.
void JsonTextSink::json_value(const Json& v) {
  before_value();
  out_ += write_json(v);
}

// A nested object after a key first consumes after_key_ through before_value, then pushes its own
// flag.
void JsonTextSink::begin_object() {
  before_value();
  out_.push_back('{');
  first_.push_back(true);
}

// Reads first_.back(), so calling this outside an open container is undefined. Example: key "a",
// int 1, key "b" writes "a":1 and then ,"b":.
void JsonTextSink::key(std::string_view k) {
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
  append_json_string(out_, k);
  out_.push_back(':');
  after_key_ = true;
}

// No before_value here: closing brackets never take a separator. Popping the flag returns control
// to the enclosing container's state.
void JsonTextSink::end_object() {
  out_.push_back('}');
  first_.pop_back();
}

void JsonTextSink::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
}

void JsonTextSink::end_array() {
  out_.push_back(']');
  first_.pop_back();
}

}  // namespace vostrel
