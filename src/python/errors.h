#pragma once

// The module's exception hierarchy and the one way a MemError becomes a
// Python exception. Every function here is called with the GIL held.

#include "python/python.h"

#include <exception>
#include <string>

#include "core/error.h"
#include "support/forced_unwind.h"

namespace vostrel {

// In registration order.
enum class ExceptionKind {
  VostrelError,
  ValidationError,
  NotFoundError,
  ConflictError,
  StorageError,
  ConfigError,
  InternalError,
};

// The process-wide type object of `kind`, built on first need and never
// destroyed (borrowed reference). On failure: nullptr with the fatal error
// "Failed to initialize new exception type." raised.
PyObject* exception_type(ExceptionKind kind);

// Adds the seven types to `module` in registration order; stops at the first
// failure. Returns 0, or -1 with a Python error set.
int register_exceptions(PyObject* module);

// The exception (not raised) for `error`: its single argument is the display
// text, its type given by the variant. nullptr with a Python error set when
// even that could not be built.
PyObject* mem_err_to_pyerr(MemError error);

// Raise helpers; each returns nullptr so callers can `return raise_...(...)`.
PyObject* raise_mem_error(MemError error);
PyObject* raise_error(ExceptionKind kind, const std::string& message);

// A fatal internal error on the calling thread. Raised as a module-private
// type derived from BaseException (not VostrelError), so ordinary
// `except Exception` handlers do not swallow it; the interpreter keeps running.
PyObject* raise_fatal(const std::string& message);

// Runs an entry point's body so that no C++ exception unwinds into CPython:
// anything thrown becomes a fatal internal error. `fn` returns a new
// reference or nullptr with a Python error set. A thread ended by force
// (pthread_exit) still unwinds through it, which is why it is not noexcept.
template <class Fn>
VOSTREL_CATCHES_FORCED_UNWIND PyObject* guard_entry(Fn&& fn) {
  try {
    return fn();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    try {
      return raise_fatal(e.what());
    } catch (...) {
      return PyErr_NoMemory();
    }
  } catch (...) {
    try {
      return raise_fatal("unknown fatal error");
    } catch (...) {
      return PyErr_NoMemory();
    }
  }
}

}  // namespace vostrel
