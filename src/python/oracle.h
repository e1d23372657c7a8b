#pragma once

// The OraclePort that hands conflicts to a Python object supplied by the host.
// The object needs one method, request_adjudication(agent_id: str,
// request: dict) -> str, returning the UUID under which the request is later
// answered through submit_adjudication.
//
// Threads: request_adjudication runs on a blocking worker without the GIL and
// takes it (on a thread the interpreter may never have seen) for the length
// of the Python call only. The bridge may be destroyed on any thread; its
// reference to the object is then released at once if that thread holds the
// GIL, else parked until a thread of the binding next holds it.

#include "python/python.h"

#include <string>

#include "core/ports/oracle.h"
#include "python/pyref.h"

namespace vostrel {

// What went wrong with one call of the Python oracle.
struct PyOracleBridgeError {
  enum class Kind { Raised, InvalidHandle, Serialisation };
  Kind kind;
  std::string text;

  // "Python oracle raised an exception: {text}",
  // "Oracle returned an invalid handle UUID: {text}",
  // "Serialisation error passing request to Python oracle: {text}".
  std::string display() const;
};

class PyOracleBridge final : public OraclePort {
 public:
  // GIL held. Takes over `oracle`, a strong reference to any object; it is
  // not inspected here.
  explicit PyOracleBridge(PyRef oracle) noexcept;
  ~PyOracleBridge() override;
  PyOracleBridge(const PyOracleBridge&) = delete;
  PyOracleBridge& operator=(const PyOracleBridge&) = delete;

  // Any thread, without the GIL. Failures are PyOracleBridgeError values.
  Result<OracleHandle, PortError> request_adjudication(const AgentId& agent,
                                                       AdjudicationRequest request) override;
  Uuid handle_to_uuid(const OracleHandle& handle) override;

  // Borrowed; for the garbage collector's traversal of the engine. GIL held.
  PyObject* oracle() const noexcept { return oracle_; }

 private:
  PyObject* oracle_;  // strong reference; touched only with the GIL held
};

}  // namespace vostrel
