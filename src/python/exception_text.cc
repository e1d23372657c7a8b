/*
 * Turns the pending Python exception into one line of text, "qualified type name: str(value)", and
 * clears it. take_exception_text fetches the exception (a single object on 3.12 and later, a
 * normalised type, value and traceback triple before), describe_exception builds the text, and
 * utf8_of converts each part with fallbacks, so a failure while formatting still yields some text.
 */
#include "python/exception_text.h"

#include <string>

#include "python/gil.h"
#include "python/pyref.h"

namespace vostrel {

namespace {

// A lone surrogate has no UTF-8 form, so it is written as a backslash escape; "<unprintable>" is
// used only when even that encoding fails.
std::string utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) {
    PyErr_Clear();
    // A text with lone surrogates: escape them rather than lose the message.
    PyRef bytes = PyRef::steal(PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace"));
    if (!bytes) {
      PyErr_Clear();
      return "<unprintable>";
    }
    return std::string(PyBytes_AS_STRING(bytes.get()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::string describe_exception(PyObject* type, PyObject* value) {
  std::string out;
  PyRef name = PyRef::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type)));
  if (name) {
    out = utf8_of(name.get());
  } else {
    PyErr_Clear();
    out = reinterpret_cast<PyTypeObject*>(type)->tp_name;
  }
  out += ": ";
  // str() may run Python code, on a worker calling the oracle too.
  PyRef text = PyRef::steal(value == nullptr
                                ? PyUnicode_FromString("")
                                : park_if_ended([value] { return PyObject_Str(value); }));
  // A null value gives an empty text, so the result then ends in ": ".
  if (text) {
    out += utf8_of(text.get());
  } else {
    PyErr_Clear();
    out += "<exception str() failed>";
  }
  return out;
}

}  // namespace

std::string take_exception_text() {
#if PY_VERSION_HEX >= 0x030C0000
  PyRef value = PyRef::steal(PyErr_GetRaisedException());
  // With nothing pending, a fixed SystemError text is returned instead of failing.
  if (!value) return "SystemError: no exception was set";
  std::string text =
      describe_exception(reinterpret_cast<PyObject*>(Py_TYPE(value.get())), value.get());
#else
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return "SystemError: no exception was set";
  // Normalising makes the value an exception instance, so str() shows its message.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef type_ref = PyRef::steal(type);
  PyRef value_ref = PyRef::steal(value);
  PyRef traceback_ref = PyRef::steal(traceback);
  std::string text = describe_exception(type_ref.get(), value_ref.get());
#endif
  // Formatting may itself have raised (a failing __str__); nothing may stay pending.
  PyErr_Clear();
  return text;
}

}  // namespace vostrel
