#include "python/release_queue.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "python/gil.h"

namespace vostrel {

namespace {

// A leaf lock: nothing else is locked, and nothing waits for the GIL, while it
// is held. Never destroyed, since workers may park references during exit.
struct ReleaseQueue {
  std::mutex mutex;
  std::vector<PyObject*> parked;
};

std::atomic<ReleaseQueue*> g_queue{new ReleaseQueue()};

// A thread that did not come along into a child of fork() may have held the
// lock, or been halfway through a push: the child starts an empty queue of
// its own. What the parent had parked stays unreleased in the child.
void start_afresh_in_child() { g_queue.store(new ReleaseQueue(), std::memory_order_relaxed); }

[[maybe_unused]] const int kForkHandler = pthread_atfork(nullptr, nullptr, &start_afresh_in_child);

ReleaseQueue& queue() { return *g_queue.load(std::memory_order_relaxed); }

}  // namespace

void defer_decref(PyObject* object) noexcept {
  if (object == nullptr) return;
  ReleaseQueue& q = queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  try {
    q.parked.push_back(object);
  } catch (const std::bad_alloc&) {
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
  // While the interpreter shuts down, and after, the reference is leaked:
  // there is nothing left to release it to, and no thread may wait for the
  // GIL then.
  if (object == nullptr || interpreter_ending()) return;
  if (PyGILState_Check()) {
    Py_DECREF(object);
  } else {
    defer_decref(object);
  }
}

}  // namespace vostrel
