#pragma once

// A process-wide cell for a Python object built once, on first need, and
// never destroyed (worker threads may outlive the interpreter's teardown, so
// nothing here is released at exit).
//
// A plain function-local static would be wrong twice over: it would wait for
// another thread's build while holding the GIL (which that build may need),
// and it would stay poisoned after a failed build. Instead: check; release the
// GIL; lock the cell's mutex; take the GIL back; check again; build. A failed
// build leaves the cell empty, so the next call tries again.
//
// Every cell is listed from its construction on, so that a child of fork()
// can give each a fresh mutex: a thread of the parent that was building a
// cell at the fork does not exist in the child, and would hold the mutex
// there for ever.

#include "python/python.h"

#include <atomic>
#include <mutex>

#include "python/gil.h"

namespace vostrel {

class GilSafeCell {
 public:
  // Cells live as long as the process: never destroy one.
  GilSafeCell() noexcept;
  GilSafeCell(const GilSafeCell&) = delete;
  GilSafeCell& operator=(const GilSafeCell&) = delete;

  // Call with the GIL held. `build` runs with the GIL held and returns a new
  // reference, or nullptr with a Python error set. Returns a borrowed
  // reference to the cell's object, or nullptr with the error of a failed
  // build set.
  template <class Build>
  PyObject* get(Build&& build) {
    if (PyObject* v = value_.load(std::memory_order_acquire)) return v;
    PyThreadState* saved = PyEval_SaveThread();
    std::unique_lock<std::mutex> lock(mutex_);
    retake_gil(saved);
    if (PyObject* v = value_.load(std::memory_order_acquire)) return v;
    PyObject* built = build();
    if (built != nullptr) value_.store(built, std::memory_order_release);
    return built;
  }

  // The object if it was built, else nullptr; never builds.
  PyObject* peek() const { return value_.load(std::memory_order_acquire); }

 private:
  static void renew_mutexes_in_child();

  std::atomic<PyObject*> value_{nullptr};
  std::mutex mutex_;
  GilSafeCell* next_;  // the cell made before this one
};

}  // namespace vostrel
