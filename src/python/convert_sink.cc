#include "python/convert_sink.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

namespace {

// The interned str of each fixed text (dict keys, enumeration names), made on
// first use and kept for the life of the process: worker threads may outlive
// the interpreter's teardown, and the module is never unloaded. Every access
// happens with the GIL held, which serialises them. Should a caller pass
// texts beyond the record forms' vocabulary, the table stops growing at
// kMaxTexts and the rest are made afresh each time.
//
// Every key of every dict the binding returns is looked up here, so the
// table is a flat open-addressed array with a hash of a few loads and one
// multiplication (the texts are short); a node-based map spent about as long
// on each lookup as building the dict entry it served.
class FixedTexts {
 public:
  FixedTexts() : slots_(kSlots) {}

  // A new reference, or nullptr with a Python error set.
  PyObject* get(std::string_view text) {
    const std::uint64_t hash = hash_of(text);
    std::size_t at = static_cast<std::size_t>(hash) & (kSlots - 1);
    for (; slots_[at].value != nullptr; at = (at + 1) & (kSlots - 1)) {
      const Slot& slot = slots_[at];
      if (slot.hash == hash && slot.text == text) return Py_NewRef(slot.value);
    }
    PyObject* made = text_to_python(text);
    if (made == nullptr || count_ >= kMaxTexts) return made;
    PyUnicode_InternInPlace(&made);
    slots_[at] = Slot{hash, std::string(text), Py_NewRef(made)};
    ++count_;
    return made;
  }

 private:
  static constexpr std::size_t kMaxTexts = 512;
  static constexpr std::size_t kSlots = 2 * kMaxTexts;  // a power of two, never over half full

  struct Slot {
    std::uint64_t hash = 0;
    std::string text;
    PyObject* value = nullptr;  // null: the slot is free
  };

  // The length and the first and last eight bytes (overlapping in short
  // texts), mixed by one multiplication; the high bits fold into the low ones
  // that pick the slot.
  static std::uint64_t hash_of(std::string_view text) {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    const std::size_t n = text.size();
    if (n >= 8) {
      std::memcpy(&head, text.data(), 8);
      std::memcpy(&tail, text.data() + n - 8, 8);
    } else if (n > 0) {
      std::memcpy(&head, text.data(), n);
    }
    const std::uint64_t mixed = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ n) * 0xFF51AFD7ED558CCDULL;
    return mixed ^ (mixed >> 29);
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

PyObject* fixed_text(std::string_view text) {
  static auto* table = new FixedTexts();
  return table->get(text);
}

}  // namespace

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

PythonValueSink::~PythonValueSink() {
  for (PyObject* o : stack_) Py_DECREF(o);
}

void PythonValueSink::put(PyObject* value) {
  if (failed_) {
    Py_XDECREF(value);
    return;
  }
  if (value == nullptr) {
    failed_ = true;
    return;
  }
  if (open_.empty()) {
    result_ = PyRef::steal(value);
    return;
  }
  Open& top = open_.back();
  if (top.is_dict) {
    if (!top.key_pending) {
      Py_DECREF(value);
      PyErr_SetString(PyExc_SystemError, "record writer: a dict value without a key");
      failed_ = true;
      return;
    }
    top.key_pending = false;
  }
  stack_.push_back(value);
}

void PythonValueSink::null_value() { put(Py_NewRef(Py_None)); }
void PythonValueSink::bool_value(bool v) { put(PyBool_FromLong(v ? 1 : 0)); }
void PythonValueSink::int_value(std::int64_t v) { put(PyLong_FromLongLong(v)); }
void PythonValueSink::uint_value(std::uint64_t v) { put(PyLong_FromUnsignedLongLong(v)); }
void PythonValueSink::f32_value(float v) { put(PyFloat_FromDouble(static_cast<double>(v))); }
void PythonValueSink::f64_value(double v) { put(PyFloat_FromDouble(v)); }

void PythonValueSink::string_value(std::string_view v) {
  if (!failed_) put(text_to_python(v));
}

void PythonValueSink::name_value(std::string_view name) {
  if (!failed_) put(fixed_text(name));
}

void PythonValueSink::json_value(const Json& v) {
  if (!failed_) put(json_to_python(v));
}

void PythonValueSink::begin_object() {
  if (!failed_) open_.push_back(Open{stack_.size(), true, false});
}

void PythonValueSink::begin_array() {
  if (!failed_) open_.push_back(Open{stack_.size(), false, false});
}

void PythonValueSink::key(std::string_view k) {
  if (failed_ || open_.empty()) return;
  Open& top = open_.back();
  if (!top.is_dict) return;  // a list has no keys
  PyObject* text = fixed_text(k);
  if (text == nullptr) {
    failed_ = true;
    return;
  }
  if (top.key_pending) {
    // A key without a value: the later key stands in its place.
    Py_DECREF(stack_.back());
    stack_.back() = text;
    return;
  }
  stack_.push_back(text);
  top.key_pending = true;
}

void PythonValueSink::close() {
  if (failed_ || open_.empty()) return;
  const Open top = open_.back();
  open_.pop_back();
  if (top.key_pending) {
    Py_DECREF(stack_.back());
    stack_.pop_back();
  }
  const std::size_t count = stack_.size() - top.start;
  PyObject** items = stack_.data() + top.start;
  PyObject* made = nullptr;
  if (top.is_dict) {
    made = PyDict_New();
    for (std::size_t i = 0; i < count; i += 2) {
      if (made != nullptr && PyDict_SetItem(made, items[i], items[i + 1]) < 0) Py_CLEAR(made);
      Py_DECREF(items[i]);
      Py_DECREF(items[i + 1]);
    }
  } else {
    made = PyList_New(static_cast<Py_ssize_t>(count));
    if (made != nullptr) {
      // The list takes over the stack's references.
      for (std::size_t i = 0; i < count; ++i)
        PyList_SET_ITEM(made, static_cast<Py_ssize_t>(i), items[i]);
    } else {
      for (std::size_t i = 0; i < count; ++i) Py_DECREF(items[i]);
    }
  }
  stack_.resize(top.start);
  put(made);
}

void PythonValueSink::end_object() { close(); }
void PythonValueSink::end_array() { close(); }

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
