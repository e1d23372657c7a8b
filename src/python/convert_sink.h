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
// Results are built many times per call, so the sink avoids the interpreter
// where it can: dict keys and enumeration names come from a process-wide
// table of str objects made once (their hashes computed once), and each dict
// or list is made at its final size when it closes, from the values gathered
// on the sink's stack.

#include "python/python.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "python/pyref.h"
#include "types/value_io.h"

namespace vostrel {

class PythonValueSink final : public ValueSink {
 public:
  PythonValueSink() {
    stack_.reserve(64);
    open_.reserve(8);
  }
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

  // Places an already built object (new reference taken over; nullptr means
  // the interpreter failed and its error is set).
  void object_value(PyObject* object);

  // The one complete value written, or nullptr with a Python error set.
  PyRef finish();

 private:
  void put(PyObject* value);  // takes over a new reference
  // A str of `text`: one made recently for an equal text, or a new one.
  // nullptr with a Python error set on failure.
  PyObject* recent_text(std::string_view text);
  void close();               // ends the innermost container

  // One open dict or list. Its contents sit on `stack_` from `start` on: a
  // list's elements, or a dict's keys and values alternating.
  struct Open {
    std::size_t start;
    bool is_dict;
    bool key_pending;  // dict only: the last thing pushed is a key
  };
  // Texts written recently, with their str (owned references).
  static constexpr std::size_t kRecentTexts = 8;
  static constexpr std::size_t kMaxRecentText = 64;
  struct RecentText {
    PyObject* object = nullptr;
    std::uint64_t used = 0;  // text_clock_ when last written or met
    std::uint64_t head = 0;  // the text's first (up to) eight bytes
    std::size_t size = 0;
    char chars[kMaxRecentText];
  };

  std::vector<PyObject*> stack_;  // owned references
  std::vector<Open> open_;
  PyRef result_;
  RecentText recent_texts_[kRecentTexts];
  std::uint64_t text_clock_ = 0;
  bool failed_ = false;
};

// A free JSON value as Python objects (object keys ascending, as held).
// nullptr with a Python error set on failure.
PyObject* json_to_python(const Json& value);

// Text as a Python str (UTF-8; stray bytes replaced).
PyObject* text_to_python(std::string_view text);

}  // namespace vostrel
