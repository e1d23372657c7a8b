#include "python/release_queue.h"

#include <mutex>
#include <utility>
#include <vector>

namespace vostrel {

namespace {

// A leaf lock: nothing else is locked, and nothing waits for the GIL, while it
// is held. Never destroyed, since workers may park references during exit.
struct ReleaseQueue {
  std::mutex mutex;
  std::vector<PyObject*> parked;
};

ReleaseQueue& queue() {
  static auto* q = new ReleaseQueue();
  return *q;
}

}  // namespace

void defer_decref(PyObject* object) noexcept {
  if (object == nullptr) return;
  ReleaseQueue& q = queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  try {
    q.parked.push_back(object);
  } catch (...) {
    // Out of memory: leaking one reference beats touching it without the GIL.
  }
}

void drain_release_queue() noexcept {
  ReleaseQueue& q = queue();
  std::vector<PyObject*> batch;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.parked.empty()) return;
    batch.swap(q.parked);
  }
  // Outside the lock: a finalizer run by a decref may itself park references.
  for (PyObject* o : batch) Py_DECREF(o);
}

void release_reference(PyObject* object) noexcept {
  if (object == nullptr || !Py_IsInitialized()) return;
  if (PyGILState_Check()) {
    Py_DECREF(object);
  } else {
    defer_decref(object);
  }
}

}  // namespace vostrel
