/*
 * Builds the audit's answer from ledger entries as they arrive. The worker's visit pushes each
 * entry onto a handoff queue; poll, on the calling thread with the GIL released, takes the GIL
 * back to turn ready entries into dicts, but only when no other Python thread exists. finish
 * converts what remains and wraps the dicts, newest first, in {"entries": [...]}.
 */
#include "python/audit_answer.h"

#include <exception>
#include <utility>

#include "types/forms.h"

namespace vostrel {

AuditAnswer::~AuditAnswer() {
  for (PyObject* dict : dicts_) Py_DECREF(dict);
}

void AuditAnswer::visit(LedgerEntry&& entry) { arrived_.push(std::move(entry)); }

bool AuditAnswer::only_python_thread() noexcept {
  PyInterpreterState* interpreter = PyThreadState_GetInterpreter(PyThreadState_Get());
  PyThreadState* head = PyInterpreterState_ThreadHead(interpreter);
  // True only when the interpreter's thread list has a head and nothing after it, so exactly one
  // thread state.
  return head != nullptr && PyThreadState_Next(head) == nullptr;
}

bool AuditAnswer::poll() noexcept {
  if (!convert_while_reading_ || gil_ == nullptr || failed_ || arrived_.ready() == 0) return false;
  gil_->with_gil([&] { convert(false); });
  return true;
}

void AuditAnswer::convert(bool rest) noexcept {
  const auto take = [&](const LedgerEntry& entry) {
    // After the first failure, later entries are still drained but skipped.
    if (failed_) return;
    write_record(sink_, entry);
    PyRef dict = sink_.finish();
    if (!dict) {
      failed_ = true;
      return;
    }
    dicts_.push_back(dict.get());  // may throw: `dict` still owns it then
    dict.release();
  };
  try {
    if (rest) {
      arrived_.take_rest(take);
    } else {
      arrived_.take_ready(take);
    }
  } catch (const std::exception&) {
    // No memory for the list of dicts.
    if (!failed_) PyErr_NoMemory();
    failed_ = true;
  }
}

PyRef AuditAnswer::finish() {
  convert(true);
  if (failed_) return PyRef();
  const auto count = static_cast<Py_ssize_t>(dicts_.size());
  PyRef list = PyRef::steal(PyList_New(count));
  if (!list) return PyRef();
  // The list takes the dicts' references over, newest first.
  for (Py_ssize_t i = 0; i < count; ++i) PyList_SET_ITEM(list.get(), i, dicts_[count - 1 - i]);
  // The list now owns these references, so clearing keeps the destructor from releasing them a
  // second time.
  dicts_.clear();
  PyRef answer = PyRef::steal(PyDict_New());
  if (!answer || PyDict_SetItemString(answer.get(), "entries", list.get()) < 0) return PyRef();
  return answer;
}

}  // namespace vostrel
