#include "python/oracle.h"

#include <string>
#include <utility>

#include "python/convert_sink.h"
#include "python/exception_text.h"
#include "python/gil.h"
#include "python/release_queue.h"
#include "python/responses.h"
#include "support/debug_text.h"

namespace vostrel {

namespace {

Result<OracleHandle, PortError> bridge_failure(PyOracleBridgeError::Kind kind, std::string text) {
  return std::unexpected(PortError(PyOracleBridgeError{kind, std::move(text)}));
}

// The body of one call, with the GIL held. Whatever happens, no Python
// exception is left set when it returns.
Result<OracleHandle, PortError> call_oracle(PyObject* oracle, const AgentId& agent,
                                            const AdjudicationRequest& request) {
  using Kind = PyOracleBridgeError::Kind;
  // A fresh dict on every call: what the oracle does with it stays its own.
  PyRef request_dict = PyRef::steal(adjudication_request_to_python(request));
  if (!request_dict) return bridge_failure(Kind::Serialisation, take_exception_text());
  PyRef agent_text = PyRef::steal(text_to_python(agent));
  if (!agent_text) return bridge_failure(Kind::Serialisation, take_exception_text());

  // Both run Python code, where the interpreter may end this thread if it
  // shuts down meanwhile.
  PyRef method = PyRef::steal(
      park_if_ended([oracle] { return PyObject_GetAttrString(oracle, "request_adjudication"); }));
  if (!method) return bridge_failure(Kind::Raised, take_exception_text());
  PyRef returned = PyRef::steal(park_if_ended([&] {
    return PyObject_CallFunctionObjArgs(method.get(), agent_text.get(), request_dict.get(),
                                        nullptr);
  }));
  if (!returned) return bridge_failure(Kind::Raised, take_exception_text());

  if (!PyUnicode_Check(returned.get())) {
    return bridge_failure(Kind::Raised, std::string("TypeError: request_adjudication returned '") +
                                            Py_TYPE(returned.get())->tp_name +
                                            "' object, expected str");
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(returned.get(), &size);
  if (data == nullptr) return bridge_failure(Kind::Raised, take_exception_text());
  const std::string_view text(data, static_cast<std::size_t>(size));
  auto uuid = Uuid::parse(text);
  if (!uuid) return bridge_failure(Kind::InvalidHandle, uuid.error() + ": got " + debug_quoted(text));
  return OracleHandle{*uuid};
}

}  // namespace

std::string PyOracleBridgeError::display() const {
  switch (kind) {
    case Kind::Raised:
      return "Python oracle raised an exception: " + text;
    case Kind::InvalidHandle:
      return "Oracle returned an invalid handle UUID: " + text;
    case Kind::Serialisation:
      return "Serialisation error passing request to Python oracle: " + text;
  }
  return text;
}

PyOracleBridge::PyOracleBridge(PyRef oracle) noexcept : oracle_(oracle.release()) {}

PyOracleBridge::~PyOracleBridge() { release_reference(oracle_); }

Result<OracleHandle, PortError> PyOracleBridge::request_adjudication(const AgentId& agent,
                                                                     AdjudicationRequest request) {
  // A worker that asks for the GIL while the interpreter shuts down is ended
  // on the spot, with the engine's locks still held; refuse instead. Should
  // the shutdown begin later, during the call, the thread is parked there
  // (see gil.h) and the engine's locks stay held: nothing runs after it.
  if (interpreter_ending()) {
    return bridge_failure(PyOracleBridgeError::Kind::Raised,
                          "RuntimeError: the Python interpreter is not running");
  }
  GilHeld gil;
  // An extra reference for the length of the call, so the oracle outlives it
  // even if the call drops the engine (and with it this bridge's reference).
  PyRef oracle = PyRef::borrow(oracle_);
  auto result = call_oracle(oracle.get(), agent, request);
  // Dropped here, still under the GIL.
  return result;
}

Uuid PyOracleBridge::handle_to_uuid(const OracleHandle& handle) {
  // The bridge only hands out handles that carry the parsed UUID.
  return handle.uuid.value_or(Uuid::nil());
}

}  // namespace vostrel
