#include "python/convert_source.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "python/once_cell.h"
#include "python/pyref.h"
#include "python/request_read_scope.h"
#include "types/json_source.h"

namespace vostrel {

namespace {

// collections.abc.Mapping, looked up once per process.
PyObject* mapping_abc() {
  static auto* cell = new GilSafeCell();
  return cell->get([]() -> PyObject* {
    PyRef module = PyRef::steal(PyImport_ImportModule("collections.abc"));
    if (!module) return nullptr;
    return PyObject_GetAttrString(module.get(), "Mapping");
  });
}

bool is_mapping(PyObject* o) {
  if (PyDict_Check(o)) return true;
  PyObject* abc = mapping_abc();
  if (abc == nullptr) {
    clear_read_failure();
    return false;
  }
  const int r = PyObject_IsInstance(o, abc);
  if (r < 0) {
    clear_read_failure();
    return false;
  }
  return r == 1;
}

ValueSource::Kind kind_of(PyObject* o) {
  using Kind = ValueSource::Kind;
  // The exact built-in types first: they are what requests hold, and each
  // lands where the general order below would put it.
  if (PyUnicode_CheckExact(o)) return Kind::String;
  if (PyDict_CheckExact(o)) return Kind::Object;
  if (PyLong_CheckExact(o)) return Kind::Int;
  if (PyFloat_CheckExact(o)) return Kind::Float;
  if (PyList_CheckExact(o)) return Kind::Array;
  if (o == Py_None) return Kind::Null;
  if (PyBool_Check(o)) return Kind::Bool;  // before int: True is an int
  if (PyLong_Check(o)) return Kind::Int;
  if (PyFloat_Check(o)) return Kind::Float;
  if (PyUnicode_Check(o)) return Kind::String;
  if (PyDict_Check(o)) return Kind::Object;
  if (PyList_Check(o) || PyTuple_Check(o) || PyAnySet_Check(o)) return Kind::Array;
  if (is_mapping(o)) return Kind::Object;
  return Kind::Other;
}

std::string type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// Decimal digits of an int of any size (subclasses such as IntEnum included).
std::string int_digits(PyObject* o) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow == 0 && !(v == -1 && PyErr_Occurred())) return std::to_string(v);
  clear_read_failure();
  PyRef text = PyRef::steal(PyNumber_ToBase(o, 10));
  if (!text) {
    clear_read_failure();
    return "?";
  }
  const char* data = PyUnicode_AsUTF8(text.get());
  if (data == nullptr) {
    clear_read_failure();
    return "?";
  }
  return data;
}

std::string out_of_range(const PythonValueSource& s, const char* expected) {
  return "invalid value: " + s.describe() + ", expected " + expected;
}

TextResult<std::string_view> utf8_view(PyObject* text) {
  // An ASCII str holds its text as UTF-8 already.
  if (PyUnicode_IS_COMPACT_ASCII(text)) {
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(text)),
                            static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) {
    return fail("invalid value: " + take_read_failure() + ", expected a string encodable as UTF-8");
  }
  return std::string_view(data, static_cast<std::size_t>(size));
}

// The walk behind to_json: `path` holds the lists and dicts that enclose the
// current value, which both bounds the nesting and spots a value that
// contains itself.
TextResult<Json> to_json_at(PyObject* o, std::vector<PyObject*>& path) {
  PythonValueSource source(o);
  using Kind = ValueSource::Kind;
  switch (source.kind()) {
    case Kind::Null:
      return Json(nullptr);
    case Kind::Bool:
      return Json(o == Py_True);
    case Kind::Int: {
      // Non-negative integers are held unsigned, as the JSON text reader
      // holds them, so a value reads back exactly as it was written.
      auto as_signed = source.get_i64();
      if (as_signed && *as_signed < 0) return Json(*as_signed);
      auto as_unsigned = source.get_u64();
      if (!as_unsigned) return fail(out_of_range(source, "a 64-bit integer"));
      return Json(*as_unsigned);
    }
    case Kind::Float: {
      // JSON has no NaN or infinity; stored, they would read back as null.
      const double d = source.get_f64();
      if (!std::isfinite(d)) return fail("value holds a non-finite number");
      return Json(d);
    }
    case Kind::String: {
      auto text = source.get_string();
      if (!text) return fail(std::move(text.error()));
      return Json(std::move(*text));
    }
    case Kind::Array:
    case Kind::Object:
      break;
    case Kind::Other:
      return fail("unsupported type " + type_name(o));
  }

  if (std::find(path.begin(), path.end(), o) != path.end())
    return fail("self-referencing " + type_name(o) + ": a value may not contain itself");
  if (path.size() >= kMaxValueNesting)
    return fail("value nested too deeply: more than " + std::to_string(kMaxValueNesting) +
                " levels of lists and dicts");
  path.push_back(o);
  Json out;
  TextResult<void> walked;
  if (source.kind() == Kind::Array) {
    out = Json::array();
    walked = source.for_each_element([&](const ValueSource& element) -> TextResult<void> {
      auto v = to_json_at(static_cast<const PythonValueSource&>(element).object(), path);
      if (!v) return fail(std::move(v.error()));
      out.push_back(std::move(*v));
      return {};
    });
  } else {
    out = Json::object();
    walked = source.for_each_member(
        [&](std::string_view key, const ValueSource& member) -> TextResult<void> {
          auto v = to_json_at(static_cast<const PythonValueSource&>(member).object(), path);
          if (!v) return fail(std::move(v.error()));
          out[std::string(key)] = std::move(*v);
          return {};
        });
  }
  path.pop_back();
  if (!walked) return fail(std::move(walked.error()));
  return out;
}

TextResult<void> visit_member(PyObject* key, PyObject* value, const ValueSource::MemberFn& fn) {
  if (!PyUnicode_Check(key)) return fail("dict keys must have type str");
  auto text = utf8_view(key);
  if (!text) return fail(std::move(text.error()));
  return fn(*text, PythonValueSource(value));
}

}  // namespace

PythonValueSource::PythonValueSource(PyObject* object) : object_(object), kind_(kind_of(object)) {}

std::string PythonValueSource::describe() const {
  switch (kind_) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return describe_bool(object_ == Py_True);
    case Kind::Int:
      return describe_integer(int_digits(object_));
    case Kind::Float:
      return describe_float(PyFloat_AsDouble(object_));
    case Kind::String: {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(object_, &size);
      if (data == nullptr) {
        clear_read_failure();
        return "string";
      }
      return describe_string(std::string_view(data, static_cast<std::size_t>(size)));
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
    case Kind::Other:
      return "`" + type_name(object_) + "` object";
  }
  return "`" + type_name(object_) + "` object";
}

bool PythonValueSource::get_bool() const { return object_ == Py_True; }

TextResult<std::int64_t> PythonValueSource::get_i64() const {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(object_, &overflow);
  if (v == -1 && PyErr_Occurred()) return fail(take_read_failure());
  if (overflow != 0) return fail(out_of_range(*this, "i64"));
  return static_cast<std::int64_t>(v);
}

TextResult<std::uint64_t> PythonValueSource::get_u64() const {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(object_, &overflow);
  if (v == -1 && PyErr_Occurred()) return fail(take_read_failure());
  if (overflow < 0 || (overflow == 0 && v < 0)) return fail(out_of_range(*this, "u64"));
  if (overflow == 0) return static_cast<std::uint64_t>(v);
  const unsigned long long u = PyLong_AsUnsignedLongLong(object_);
  if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    clear_read_failure();
    return fail(out_of_range(*this, "u64"));
  }
  return static_cast<std::uint64_t>(u);
}

double PythonValueSource::get_f64() const {
  if (kind_ == Kind::Float) return PyFloat_AsDouble(object_);
  if (kind_ != Kind::Int) return 0.0;
  const double d = PyLong_AsDouble(object_);
  if (d == -1.0 && PyErr_Occurred()) {
    // Too large for a double: the nearest values are the infinities.
    clear_read_failure();
    int overflow = 0;
    (void)PyLong_AsLongLongAndOverflow(object_, &overflow);
    clear_read_failure();
    return overflow < 0 ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
  }
  return d;
}

TextResult<std::string> PythonValueSource::get_string() const {
  if (kind_ != Kind::String) return fail(invalid_type_message(*this, "a string"));
  auto view = utf8_view(object_);
  if (!view) return fail(std::move(view.error()));
  return std::string(*view);
}

TextResult<void> PythonValueSource::for_each_element(const ElementFn& fn) const {
  if (kind_ != Kind::Array) return {};
  if (PyList_Check(object_)) {
    // Re-read the size each time: a reader may run code that changes the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(object_); ++i) {
      PyRef item = PyRef::borrow(PyList_GET_ITEM(object_, i));
      auto r = fn(PythonValueSource(item.get()));
      if (!r) return r;
    }
    return {};
  }
  if (PyTuple_Check(object_)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(object_); ++i) {
      auto r = fn(PythonValueSource(PyTuple_GET_ITEM(object_, i)));
      if (!r) return r;
    }
    return {};
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(object_));
  if (!iterator) return fail(take_read_failure());
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    auto r = fn(PythonValueSource(item.get()));
    if (!r) return r;
  }
  if (PyErr_Occurred()) return fail(take_read_failure());
  return {};
}

TextResult<void> PythonValueSource::for_each_member(const MemberFn& fn) const {
  if (kind_ != Kind::Object) return {};
  if (PyDict_Check(object_)) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(object_, &pos, &key, &value)) {
      // Hold both: a reader may run code that changes the dict.
      PyRef key_ref = PyRef::borrow(key);
      PyRef value_ref = PyRef::borrow(value);
      auto r = visit_member(key_ref.get(), value_ref.get(), fn);
      if (!r) return r;
    }
    return {};
  }
  PyRef items = PyRef::steal(PyMapping_Items(object_));
  if (!items) return fail(take_read_failure());
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2)
      return fail("invalid type: mapping item `" + type_name(item) +
                  "`, expected a (key, value) pair");
    auto r = visit_member(PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1), fn);
    if (!r) return r;
  }
  return {};
}

TextResult<Json> PythonValueSource::to_json() const {
  std::vector<PyObject*> path;
  return to_json_at(object_, path);
}

}  // namespace vostrel
