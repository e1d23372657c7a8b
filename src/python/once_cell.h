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

#include "python/python.h"

#include <atomic>
#include <mutex>

namespace vostrel {

class GilSafeCell {
 public:
  // Call with the GIL held. `build` runs with the GIL held and returns a new
  // reference, or nullptr with a Python error set. Returns a borrowed
  // reference to the cell's object, or nullptr with the error of a failed
  // build set.
  template <class Build>
  PyObject* get(Build&& build) {
    if (PyObject* v = value_.load(std::memory_order_acquire)) return v;
    PyThreadState* saved = PyEval_SaveThread();
    std::unique_lock<std::mutex> lock(mutex_);
    PyEval_RestoreThread(saved);
    if (PyObject* v = value_.load(std::memory_order_acquire)) return v;
    PyObject* built = build();
    if (built != nullptr) value_.store(built, std::memory_order_release);
    return built;
  }

  // The object if it was built, else nullptr; never builds.
  PyObject* peek() const { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<PyObject*> value_{nullptr};
  std::mutex mutex_;
};

}  // namespace vostrel
