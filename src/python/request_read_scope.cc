/*
 * Holds back one Python exception per open RequestReadScope, one that readers must not turn into
 * text. Scopes form a stack on each thread: the constructor makes itself the thread_local t_scope,
 * and the destructor hands that back to outer_. take_read_failure and clear_read_failure therefore
 * report to the innermost scope. The owner calls reraise_kept once the reader returns, and the
 * destructor releases a kept exception that was not raised again.
 */
#include "python/request_read_scope.h"

#include <string>
#include <utility>

#include "python/exception_text.h"

namespace vostrel {

namespace {

thread_local RequestReadScope* t_scope = nullptr;

// An exception pending; one that no "bad request" may stand for.
bool pending_must_propagate() noexcept {
  // A ValueError matches Exception and not MemoryError, so this gives false and the error becomes
  // text; KeyboardInterrupt matches no Exception and gives true.
  return PyErr_ExceptionMatches(PyExc_MemoryError) || !PyErr_ExceptionMatches(PyExc_Exception);
}

}  // namespace

RequestReadScope::RequestReadScope() noexcept : outer_(t_scope) { t_scope = this; }

RequestReadScope::~RequestReadScope() {
  // Scopes must close in the reverse order of opening, as stack objects do, so that t_scope always
  // names a live scope.
  t_scope = outer_;
#if PY_VERSION_HEX >= 0x030C0000
  Py_XDECREF(kept_);
#else
  Py_XDECREF(kept_type_);
  Py_XDECREF(kept_value_);
  Py_XDECREF(kept_traceback_);
#endif
}

bool RequestReadScope::has_kept() const noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  return kept_ != nullptr;
#else
  return kept_type_ != nullptr;
#endif
}

void RequestReadScope::keep_pending() noexcept {
  // A second propagating exception is cleared, so none stays pending and the first keeps its
  // place.
  if (has_kept()) {
    PyErr_Clear();
    return;
  }
#if PY_VERSION_HEX >= 0x030C0000
  kept_ = PyErr_GetRaisedException();
#else
  PyErr_Fetch(&kept_type_, &kept_value_, &kept_traceback_);
#endif
}

bool RequestReadScope::reraise_kept() noexcept {
  if (!has_kept()) return false;
  // A failure text built meanwhile may have left nothing set; whatever it
  // left gives way to the exception being raised again.
  PyErr_Clear();
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(std::exchange(kept_, nullptr));
#else
  PyErr_Restore(kept_type_, kept_value_, kept_traceback_);
  kept_type_ = kept_value_ = kept_traceback_ = nullptr;
#endif
  return true;
}

std::string take_read_failure() {
  if (t_scope != nullptr && pending_must_propagate()) {
    t_scope->keep_pending();
    return "interrupted";
  }
  return take_exception_text();
}

void clear_read_failure() noexcept {
  // With nothing pending there is nothing to keep, and keep_pending requires a pending exception.
  if (!PyErr_Occurred()) return;
  if (t_scope != nullptr && pending_must_propagate()) {
    t_scope->keep_pending();
    return;
  }
  PyErr_Clear();
}

}  // namespace vostrel
