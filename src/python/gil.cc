#include "python/gil.h"

#include <chrono>
#include <thread>

namespace vostrel {

bool interpreter_ending() noexcept {
  if (!Py_IsInitialized()) return true;
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

void park_thread_forever() noexcept {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void retake_gil(PyThreadState* saved) {
  // No check of interpreter_ending() first: the thread that finalises the
  // interpreter may still call in (a finaliser run by the last collection)
  // and must get the GIL back; any other thread is ended inside the call.
  park_if_ended([saved] { PyEval_RestoreThread(saved); });
}

}  // namespace vostrel
