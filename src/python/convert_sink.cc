#include "python/convert_sink.h"

#include <string>

namespace vostrel {

PyObject* text_to_python(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* json_to_python(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      return Py_NewRef(Py_None);
    case Json::value_t::boolean:
      return PyBool_FromLong(value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return PyLong_FromLongLong(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return PyLong_FromUnsignedLongLong(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return PyFloat_FromDouble(value.get<double>());
    case Json::value_t::string:
      return text_to_python(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(value.size())));
      if (!list) return nullptr;
      Py_ssize_t i = 0;
      for (const auto& element : value) {
        PyObject* item = json_to_python(element);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), i++, item);
      }
      return list.release();
    }
    case Json::value_t::object: {
      PyRef dict = PyRef::steal(PyDict_New());
      if (!dict) return nullptr;
      for (const auto& [k, v] : value.items()) {
        PyRef key = PyRef::steal(text_to_python(k));
        if (!key) return nullptr;
        PyRef item = PyRef::steal(json_to_python(v));
        if (!item) return nullptr;
        if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
      }
      return dict.release();
    }
  }
  return Py_NewRef(Py_None);
}

void PythonValueSink::put(PyObject* value) {
  if (failed_) {
    Py_XDECREF(value);
    return;
  }
  PyRef owned = PyRef::steal(value);
  if (!owned) {
    failed_ = true;
    return;
  }
  if (open_.empty()) {
    result_ = std::move(owned);
    return;
  }
  Open& top = open_.back();
  if (PyList_Check(top.container.get())) {
    if (PyList_Append(top.container.get(), owned.get()) < 0) failed_ = true;
    return;
  }
  PyRef key = std::move(top.pending_key);
  if (!key) {
    PyErr_SetString(PyExc_SystemError, "record writer: a dict value without a key");
    failed_ = true;
    return;
  }
  if (PyDict_SetItem(top.container.get(), key.get(), owned.get()) < 0) failed_ = true;
}

void PythonValueSink::object_value(PyObject* object) { put(object); }
void PythonValueSink::null_value() { put(Py_NewRef(Py_None)); }
void PythonValueSink::bool_value(bool v) { put(PyBool_FromLong(v ? 1 : 0)); }
void PythonValueSink::int_value(std::int64_t v) { put(PyLong_FromLongLong(v)); }
void PythonValueSink::uint_value(std::uint64_t v) { put(PyLong_FromUnsignedLongLong(v)); }
void PythonValueSink::f32_value(float v) { put(PyFloat_FromDouble(static_cast<double>(v))); }
void PythonValueSink::f64_value(double v) { put(PyFloat_FromDouble(v)); }
void PythonValueSink::string_value(std::string_view v) { put(text_to_python(v)); }
void PythonValueSink::json_value(const Json& v) {
  if (failed_) return;
  put(json_to_python(v));
}

void PythonValueSink::begin_object() {
  if (failed_) return;
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) {
    failed_ = true;
    return;
  }
  open_.push_back(Open{std::move(dict), PyRef()});
}

void PythonValueSink::begin_array() {
  if (failed_) return;
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) {
    failed_ = true;
    return;
  }
  open_.push_back(Open{std::move(list), PyRef()});
}

void PythonValueSink::key(std::string_view k) {
  if (failed_ || open_.empty()) return;
  PyRef text = PyRef::steal(text_to_python(k));
  if (!text) {
    failed_ = true;
    return;
  }
  open_.back().pending_key = std::move(text);
}

void PythonValueSink::end_object() {
  if (failed_ || open_.empty()) return;
  PyRef done = std::move(open_.back().container);
  open_.pop_back();
  put(done.release());
}

void PythonValueSink::end_array() { end_object(); }

PyRef PythonValueSink::finish() {
  if (failed_) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "record writer failed");
    return PyRef();
  }
  if (!open_.empty() || !result_) {
    PyErr_SetString(PyExc_SystemError, "record writer: incomplete value");
    return PyRef();
  }
  return std::move(result_);
}

}  // namespace vostrel
