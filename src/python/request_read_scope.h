#pragma once

// Reading a request runs Python code: a mapping's keys(), items() and
// __getitem__, an iterator's __next__, a subclass's __instancecheck__. What
// that code raises becomes the detail of the "bad request" text, except the
// exceptions that must reach the caller as they are: those that are not
// Exceptions (KeyboardInterrupt, SystemExit) and MemoryError. Turning Ctrl-C
// into a ValidationError would swallow it.
//
// While a RequestReadScope is open on a thread, the readers hand every
// pending Python exception to take_read_failure() or clear_read_failure().
// The first exception that must propagate is kept by the scope (the read
// then fails its way out as usual), and the binding raises it again once the
// reader has returned. Scopes nest: Python code run by a read may itself call
// the binding, and each call keeps its own.

#include "python/python.h"

#include <string>

namespace vostrel {

class RequestReadScope {
 public:
  // GIL held, for the whole life of the scope.
  RequestReadScope() noexcept;
  // Drops a kept exception that was not raised again.
  ~RequestReadScope();
  RequestReadScope(const RequestReadScope&) = delete;
  RequestReadScope& operator=(const RequestReadScope&) = delete;

  // Raises the kept exception again and returns true; false when the read
  // kept none.
  bool reraise_kept() noexcept;

  // Keeps the pending exception (the first one only; later ones are
  // dropped). An exception must be pending.
  void keep_pending() noexcept;

 private:
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* kept_ = nullptr;
#else
  PyObject* kept_type_ = nullptr;
  PyObject* kept_value_ = nullptr;
  PyObject* kept_traceback_ = nullptr;
#endif
  bool has_kept() const noexcept;
  RequestReadScope* outer_;
};

// The pending exception as the detail of a reader's failure,
// "{type}: {message}". An exception that must propagate is kept by the
// thread's open scope instead (the returned text is then never shown); with
// no scope open it is described like any other. GIL held; an exception must
// be pending. Afterwards none is.
std::string take_read_failure();

// Drops the pending exception, if any, the way take_read_failure() takes it:
// one that must propagate is kept by the open scope.
void clear_read_failure() noexcept;

}  // namespace vostrel
