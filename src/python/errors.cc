/*
 * Creates the extension's exception classes on first use, one per ExceptionKind, and turns engine
 * errors into raised Python exceptions. exception_type builds each class in its own cell, deriving
 * every class but VostrelError from VostrelError, which itself derives from Exception;
 * register_exceptions forces all seven and adds them to the module. raise_mem_error maps a
 * MemError's kind to an ExceptionKind, builds an instance from the error's display text and sets
 * it, while raise_error and raise_fatal set a given kind or the fatal BaseException subclass. All
 * three return nullptr so a caller can return their result directly.
 */
#include "python/errors.h"

#include <array>
#include <cstddef>
#include <string>

#include "python/once_cell.h"
#include "python/pyref.h"

namespace vostrel {

namespace {

// `attribute` is the module attribute name; `qualified_name` carries the module prefix so the
// created class records its module.
struct ExceptionSpec {
  const char* attribute;
  const char* qualified_name;
  const char* doc;
};

// An entry's index is converted to and from ExceptionKind (in exception_type and
// register_exceptions), so this order has to follow that enum's order.
constexpr std::array<ExceptionSpec, 7> kExceptions{{
    {"VostrelError", "vostrel._vostrel.VostrelError", "Base exception for all vostrel errors."},
    {"ValidationError", "vostrel._vostrel.ValidationError",
     "Raised when a write is rejected due to structural/domain invariant violations."},
    {"NotFoundError", "vostrel._vostrel.NotFoundError",
     "Raised when a requested entity (claim, agent, adjudication handle) does not exist."},
    {"ConflictError", "vostrel._vostrel.ConflictError",
     "Raised when a write-lock contention conflict is detected."},
    {"StorageError", "vostrel._vostrel.StorageError",
     "Raised when the persistence layer encounters an error."},
    {"ConfigError", "vostrel._vostrel.ConfigError",
     "Raised when a calibration or configuration parameter is invalid."},
    {"InternalError", "vostrel._vostrel.InternalError",
     "Raised when an internal engine invariant is violated (indicates a bug)."},
}};

constexpr const char* kTypeCreationFailed = "Failed to initialize new exception type.";

// Never destroyed: raised errors and later imports share these objects.
GilSafeCell* exception_cells() {
  // One cell per kExceptions entry, indexed the same way as the array.
  static auto* cells = new std::array<GilSafeCell, kExceptions.size()>();
  return cells->data();
}

GilSafeCell& fatal_cell() {
  static auto* cell = new GilSafeCell();
  return *cell;
}

// The carrier of fatal internal errors. Not a module attribute: the module
// exposes exactly its public names.
PyObject* fatal_exception_type() {
  return fatal_cell().get([]() -> PyObject* {
    return PyErr_NewExceptionWithDoc(
        "vostrel._vostrel.PanicException",
        "A fatal internal error of the vostrel extension. Derives from BaseException, "
        "not from VostrelError, so that `except Exception` does not hide it.",
        PyExc_BaseException, nullptr);
  });
}

PyRef message_object(const std::string& message) {
  // Display texts are UTF-8; replace rather than fail on a stray byte.
  return PyRef::steal(PyUnicode_DecodeUTF8(message.data(),
                                           static_cast<Py_ssize_t>(message.size()), "replace"));
}

// Groups each MemError kind into one of the public exception kinds; for example WriteLockHeld
// becomes ConflictError and OracleFailure becomes ConfigError.
ExceptionKind exception_kind_of(MemError::Kind kind) {
  switch (kind) {
    case MemError::Kind::MissingProvenance:
    case MemError::Kind::NoWriteAuthority:
    case MemError::Kind::MalformedFact:
    case MemError::Kind::TemporalIncoherence:
    case MemError::Kind::BadRequest:
      return ExceptionKind::ValidationError;
    case MemError::Kind::UnknownAgent:
    case MemError::Kind::ClaimNotFound:
    case MemError::Kind::HandleNotFound:
      return ExceptionKind::NotFoundError;
    case MemError::Kind::WriteLockHeld:
      return ExceptionKind::ConflictError;
    case MemError::Kind::BlockingTaskFailed:
    case MemError::Kind::PartialCommit:
    case MemError::Kind::HistoryNotMonotonic:
    case MemError::Kind::BeliefCacheInconsistent:
      return ExceptionKind::InternalError;
    case MemError::Kind::Persistence:
    case MemError::Kind::PragmaInit:
    case MemError::Kind::PendingStore:
      return ExceptionKind::StorageError;
    case MemError::Kind::OracleFailure:
    case MemError::Kind::CalibrationInvalid:
      return ExceptionKind::ConfigError;
  }
  // Reached only for a value outside the listed enumerators.
  return ExceptionKind::InternalError;
}

}  // namespace

PyObject* exception_type(ExceptionKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // The factory first fetches VostrelError through a recursive call on a different cell, so the
  // base exists before any subclass: the first NotFoundError raised creates VostrelError, then
  // NotFoundError.
  PyObject* type = exception_cells()[index].get([kind, index]() -> PyObject* {
    PyObject* base = PyExc_Exception;
    if (kind != ExceptionKind::VostrelError) {
      base = exception_type(ExceptionKind::VostrelError);
      if (base == nullptr) return nullptr;
    }
    const ExceptionSpec& spec = kExceptions[index];
    return PyErr_NewExceptionWithDoc(spec.qualified_name, spec.doc, base, nullptr);
  });
  if (type == nullptr) {
    // Keep the fatal text; the interpreter's own reason is its context.
    raise_fatal(kTypeCreationFailed);
  }
  return type;
}

int register_exceptions(PyObject* module) {
  // Adds the classes in kExceptions order and stops at the first failure, leaving earlier
  // attributes in place.
  for (std::size_t i = 0; i < kExceptions.size(); ++i) {
    PyObject* type = exception_type(static_cast<ExceptionKind>(i));
    if (type == nullptr) return -1;
    if (PyModule_AddObjectRef(module, kExceptions[i].attribute, type) < 0) return -1;
  }
  return 0;
}

// Returns a new exception instance, not yet raised, or nullptr with a Python error set if the
// class or message cannot be made.
PyObject* mem_err_to_pyerr(MemError error) {
  // The text is produced before the error is consumed.
  const std::string message = error.display();
  const ExceptionKind kind = exception_kind_of(error.kind());
  PyObject* type = exception_type(kind);
  if (type == nullptr) return nullptr;
  PyRef text = message_object(message);
  if (!text) return nullptr;
  // The instance is created by calling the class with the decoded message as its single argument.
  return PyObject_CallOneArg(type, text.get());
}

PyObject* raise_mem_error(MemError error) {
  PyRef exc = PyRef::steal(mem_err_to_pyerr(std::move(error)));
  // The type is taken from the instance itself; when building the instance failed, the error from
  // that failure is the one left set.
  if (exc) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  return nullptr;
}

PyObject* raise_error(ExceptionKind kind, const std::string& message) {
  PyObject* type = exception_type(kind);
  if (type == nullptr) return nullptr;
  PyRef text = message_object(message);
  // If decoding the message fails, the decoding error stays set instead of this one.
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

PyObject* raise_fatal(const std::string& message) {
  PyObject* type = fatal_exception_type();
  if (type == nullptr) return nullptr;  // the interpreter's own error stays set
  PyRef text = message_object(message);
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

}  // namespace vostrel
