#pragma once

// The GIL as scopes. Lock order everywhere in the binding: C++ locks first,
// the GIL second. Never block on a mutex, a worker or a once-cell while
// holding the GIL; release it first with GilReleased.
//
// Taking the GIL while the interpreter shuts down. Once finalisation has
// begun, a thread other than the finalising one that asks for the GIL is
// ended by the interpreter on the spot, with pthread_exit: the thread's stack
// is unwound by force. Through our frames that would be fatal: a noexcept
// frame or a destructor on the way terminates the process ("terminate called
// without an active exception"), a catch (...) that swallows the unwinding
// aborts it, and the destructors that do run would touch Python objects and
// the GIL state without the GIL ("Fatal Python error: PyGILState_Release").
// So every place that takes the GIL (back) goes through retake_gil() or
// GilHeld, or calls Python through park_if_ended(): a thread that would be
// ended there is parked for good instead, before any frame of ours unwinds.
// It dies with the process, which ends with the program's own exit code.
// Not covered: Python code that the interpreter runs on its own inside some
// other call made while the GIL is held (a finaliser run by a collection or
// by the last decref of an object) could still be where a thread is ended.

#include "python/python.h"

#include <type_traits>
#include <utility>

#include "support/forced_unwind.h"

namespace vostrel {

// Whether the interpreter is shutting down or already gone. Any thread. A
// worker must not ask for the GIL then; it has nothing left to do in Python.
bool interpreter_ending() noexcept;

// Blocks the calling thread until the process ends.
[[noreturn]] void park_thread_forever() noexcept;

// Runs `fn` (a call into Python, or a wait for the GIL) and returns what it
// returns. Should the interpreter end the thread inside it, the thread is
// parked right here instead. `fn` must own nothing whose destructor matters:
// nothing of it is destroyed in that case.
template <class Fn>
VOSTREL_CATCHES_FORCED_UNWIND decltype(auto) park_if_ended(Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const abi::__forced_unwind&) {
    park_thread_forever();
  }
}

// Takes the GIL back on a thread that gave it up with PyEval_SaveThread.
// Parks the thread for good if the interpreter ends it meanwhile (see above).
void retake_gil(PyThreadState* saved);

// Releases the GIL held by this thread for the scope's lifetime. No Python
// object may be touched while it is released. Call retake() at the end of
// the scope; the destructor takes the GIL back only when an exception leaves
// the scope first.
class GilReleased {
 public:
  GilReleased() noexcept : saved_(PyEval_SaveThread()) {}
  ~GilReleased() {
    if (saved_ != nullptr) retake_gil(saved_);
  }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

  void retake() { retake_gil(std::exchange(saved_, nullptr)); }

  // Runs `fn` with the GIL taken back for its duration; released again after
  // it, also when it throws. Only before retake().
  template <class Fn>
  void with_gil(Fn&& fn) {
    retake_gil(saved_);
    struct Release {
      GilReleased& scope;
      ~Release() { scope.saved_ = PyEval_SaveThread(); }
    } release{*this};
    fn();
  }

 private:
  PyThreadState* saved_;
};

// Runs `fn` with the GIL released and returns its result once the GIL is
// back. The GIL is taken back in an ordinary frame, never in a destructor.
template <class Fn>
auto without_gil(Fn&& fn) -> std::invoke_result_t<Fn&&> {
  GilReleased unlocked;
  auto result = std::forward<Fn>(fn)();
  unlocked.retake();
  return result;
}

// Takes the GIL on any thread, including worker threads the interpreter has
// never seen (a thread state is made for them), and gives it back on exit.
class GilHeld {
 public:
  GilHeld() : state_(park_if_ended([] { return PyGILState_Ensure(); })) {}
  ~GilHeld() { PyGILState_Release(state_); }
  GilHeld(const GilHeld&) = delete;
  GilHeld& operator=(const GilHeld&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace vostrel
