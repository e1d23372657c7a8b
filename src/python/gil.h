#pragma once

// The GIL as scopes. Lock order everywhere in the binding: C++ locks first,
// the GIL second. Never block on a mutex, a worker or a once-cell while
// holding the GIL; release it first with GilReleased.

#include "python/python.h"

namespace vostrel {

// Releases the GIL held by this thread for the scope's lifetime and takes it
// back on exit, also when an exception unwinds through the scope. No Python
// object may be touched inside.
class GilReleased {
 public:
  GilReleased() noexcept : saved_(PyEval_SaveThread()) {}
  ~GilReleased() { PyEval_RestoreThread(saved_); }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

  // Runs `fn` with the GIL taken back for its duration; released again after
  // it, also when it throws.
  template <class Fn>
  void with_gil(Fn&& fn) {
    PyEval_RestoreThread(saved_);
    struct Release {
      GilReleased& scope;
      ~Release() { scope.saved_ = PyEval_SaveThread(); }
    } release{*this};
    fn();
  }

 private:
  PyThreadState* saved_;
};

// Takes the GIL on any thread, including worker threads the interpreter has
// never seen (a thread state is made for them), and gives it back on exit.
class GilHeld {
 public:
  GilHeld() noexcept : state_(PyGILState_Ensure()) {}
  ~GilHeld() { PyGILState_Release(state_); }
  GilHeld(const GilHeld&) = delete;
  GilHeld& operator=(const GilHeld&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace vostrel
