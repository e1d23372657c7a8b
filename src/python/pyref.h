#pragma once

// Owns one strong reference to a Python object. Make, move and drop a PyRef
// only while holding the GIL. A null PyRef after a C API call means a Python
// exception is set: hand nullptr up untouched.

#include "python/python.h"

#include <utility>

namespace vostrel {

class PyRef {
 public:
  PyRef() noexcept = default;
  // Takes over a new reference (the result of a C API call that returns one).
  static PyRef steal(PyObject* o) noexcept { return PyRef(o); }
  // Takes a new reference to a borrowed object.
  static PyRef borrow(PyObject* o) noexcept { return PyRef(Py_XNewRef(o)); }

  PyRef(PyRef&& o) noexcept : obj_(std::exchange(o.obj_, nullptr)) {}
  PyRef& operator=(PyRef&& o) noexcept {
    std::swap(obj_, o.obj_);
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(obj_); }

  PyObject* get() const noexcept { return obj_; }
  // Hands the reference to CPython (for example as a function's result).
  PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
  explicit operator bool() const noexcept { return obj_ != nullptr; }

 private:
  explicit PyRef(PyObject* o) noexcept : obj_(o) {}
  PyObject* obj_ = nullptr;
};

}  // namespace vostrel
