#pragma once

// Records written as Python objects through the same ValueSink interface as
// JSON text: objects become dicts (keys in the order written), arrays lists,
// texts str, integers int, floats float, null None. A 32-bit float becomes the
// float equal to its double widening (0.7f -> 0.699999988079071).
//
// The sink cannot report failures through the ValueSink calls, so the first
// failure of the interpreter (out of memory) is kept, later calls are
// ignored, and finish() reports it. Use only with the GIL held.
//
// Dict keys and enumeration names are the record forms' fixed vocabulary:
// each is made once as an interned str and shared from then on. Each dict or
// list is made when it closes, from the values gathered on the sink's stack,
// so a list is made at its final size.

#include "python/python.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "python/pyref.h"
#include "types/value_io.h"

namespace vostrel {

class PythonValueSink final : public ValueSink {
 public:
  PythonValueSink() = default;
  ~PythonValueSink() override;
  PythonValueSink(const PythonValueSink&) = delete;
  PythonValueSink& operator=(const PythonValueSink&) = delete;

  void null_value() override;
  void bool_value(bool v) override;
  void int_value(std::int64_t v) override;
  void uint_value(std::uint64_t v) override;
  void f32_value(float v) override;
  void f64_value(double v) override;
  void string_value(std::string_view v) override;
  void name_value(std::string_view name) override;
  void json_value(const Json& v) override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;

  // The one complete value written, or nullptr with a Python error set.
  PyRef finish();

 private:
  void put(PyObject* value);  // takes over a new reference
  void close();               // ends the innermost container

  // One open dict or list. Its contents sit on `stack_` from `start` on: a
  // list's elements, or a dict's keys and values alternating.
  struct Open {
    std::size_t start;
    bool is_dict;
    bool key_pending;  // dict only: the last thing pushed is a key
  };

  std::vector<PyObject*> stack_;  // owned references
  std::vector<Open> open_;
  PyRef result_;
  bool failed_ = false;
};

// A free JSON value as Python objects (object keys ascending, as held).
// nullptr with a Python error set on failure.
PyObject* json_to_python(const Json& value);

// Text as a Python str (UTF-8; stray bytes replaced).
PyObject* text_to_python(std::string_view text);

}  // namespace vostrel
