#pragma once

// Python objects read through the same ValueSource interface as JSON text, so
// a request dictionary is read by the very record readers (and messages) that
// read stored JSON. What stands where:
//   None -> Null; bool -> Bool (tested before int, since True is an int);
//   int -> Int; float -> Float; str -> String;
//   list, tuple, set, frozenset -> Array (a set is read as a list);
//   dict or any collections.abc.Mapping -> Object (keys must be str);
//   anything else -> Other.
// Use only with the GIL held; the object must outlive the source.

#include "python/python.h"

#include <cstddef>
#include <string>

#include "types/value_io.h"

namespace vostrel {

// Free JSON values (a claim's value) may nest this many lists and dicts deep,
// counting the value itself, as stored JSON may; deeper values and values
// that contain themselves are refused instead of exhausting the C stack.
constexpr std::size_t kMaxValueNesting = kMaxJsonNesting;

class PythonValueSource final : public ValueSource {
 public:
  explicit PythonValueSource(PyObject* object);

  Kind kind() const override { return kind_; }
  std::string describe() const override;
  bool get_bool() const override;
  TextResult<std::int64_t> get_i64() const override;
  TextResult<std::uint64_t> get_u64() const override;
  double get_f64() const override;
  TextResult<std::string> get_string() const override;
  TextResult<void> for_each_element(const ElementFn& fn) const override;
  TextResult<void> for_each_member(const MemberFn& fn) const override;
  TextResult<Json> to_json() const override;

  PyObject* object() const { return object_; }

 private:
  PyObject* object_;  // borrowed
  Kind kind_;
};

}  // namespace vostrel
