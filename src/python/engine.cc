#include "python/engine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/engine_handle.h"
#include "python/audit_answer.h"
#include "python/arguments.h"
#include "python/cfunction.h"
#include "python/convert_source.h"
#include "python/docstrings.h"
#include "python/errors.h"
#include "python/exception_text.h"
#include "python/gil.h"
#include "python/once_cell.h"
#include "python/pyref.h"
#include "python/release_queue.h"
#include "python/request_read_scope.h"
#include "python/requests.h"
#include "python/responses.h"
#include "python/runtimes.h"
#include "support/fork_generation.h"

namespace vostrel {

namespace {

// The instance layout shared by both classes.
struct EngineObject {
  PyObject_HEAD
  // Owned. Null once the engine is closed or the garbage collector has
  // cleared the object.
  EngineHandle* handle;
  // Borrowed from the oracle bridge the handle holds (oracle engines only),
  // so the collector can see the engine -> oracle edge: an oracle that keeps
  // its engine in an attribute forms a cycle that must stay collectable.
  PyObject* oracle;
  RuntimeKind runtime;
  // The process the engine was opened in (see support/fork_generation.h).
  std::uint64_t generation;
  bool closed;
};

EngineObject* engine_of(PyObject* self) { return reinterpret_cast<EngineObject*>(self); }

constexpr const char* kClosed = "this engine is closed";
constexpr const char* kOpenedBeforeFork =
    "this engine was opened before fork(): engines cannot cross fork() and must be opened in "
    "the child process";

// The engine's handle, or nullptr with the reason it cannot be used raised.
const EngineHandle* usable_handle(PyObject* self) {
  const EngineObject* engine = engine_of(self);
  if (engine->closed) {
    raise_error(ExceptionKind::StorageError, kClosed);
    return nullptr;
  }
  if (!made_in_this_process(engine->generation)) {
    raise_error(ExceptionKind::StorageError, kOpenedBeforeFork);
    return nullptr;
  }
  if (engine->handle == nullptr)
    raise_error(ExceptionKind::InternalError, "engine object has been cleared");
  return engine->handle;
}

// Runs one engine method: request already read; releases the GIL while the
// handle's operation runs on the class's runtime, then writes the result.
template <class Request, class Op, class Write>
PyObject* run_operation(PyObject* self, Request request, Op op, Write write) {
  // Checked again: reading the request may have run Python code that closed
  // the engine.
  const EngineHandle* usable = usable_handle(self);
  if (usable == nullptr) return nullptr;
  // A clone shares the stores, the oracle and the locks with the object, and
  // keeps them for this call should the engine be closed meanwhile.
  const EngineHandle handle = *usable;
  const RuntimeKind runtime = engine_of(self)->runtime;
  auto result = without_gil([&] {  // no Python object is touched in here
    return op(handle, task_runtime(runtime), std::move(request));
  });
  drain_release_queue();
  if (!result) return raise_mem_error(std::move(result.error()));
  return write(std::move(*result));
}

// Checks that the engine can be used, reads an engine method's one argument
// into a request with `read`, then returns what `then(request)` returns.
template <class Read, class Then>
PyObject* with_request(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                       const char* keyword, const char* bad_prefix, Read read, Then then) {
  const char* const names[] = {keyword};
  return with_arguments(args, kwargs, format, names, [&](PyObject* arg) -> PyObject* {
    if (usable_handle(self) == nullptr) return nullptr;
    RequestReadScope scope;
    auto request = read(PythonValueSource(arg));
    if (scope.reraise_kept()) return nullptr;
    if (!request) return raise_error(ExceptionKind::ValidationError,
                                     std::string(bad_prefix) + request.error());
    return then(std::move(*request));
  });
}

template <class Read, class Op, class Write>
PyObject* request_method(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                         const char* keyword, const char* bad_prefix, Read read, Op op,
                         Write write) {
  return with_request(self, args, kwargs, format, keyword, bad_prefix, read, [&](auto request) {
    return run_operation(self, std::move(request), op, write);
  });
}

constexpr const char* kBadRequest = "bad request: ";
constexpr const char* kBadResponse = "bad response: ";

// The argument format of a method named `name` that takes one object:
// "O:{name}", made from the name at compile time.
template <std::size_t N>
struct OneObjectFormat {
  char text[N + 2] = {};
  constexpr OneObjectFormat(const char (&name)[N]) {
    text[0] = 'O';
    text[1] = ':';
    for (std::size_t i = 0; i < N; ++i) text[i + 2] = name[i];
  }
};

// An engine method that reads its one argument, `request`, with `Read`, runs
// the handle's `Call` on it and answers with `Write`'s Python object.
template <OneObjectFormat Name, auto Read, auto Call, auto Write>
PyObject* engine_request_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return request_method(
      self, args, kwargs, Name.text, "request", kBadRequest, Read,
      [](const EngineHandle& h, ThreadPool& pool, auto r) { return (h.*Call)(pool, std::move(r)); },
      [](auto r) { return Write(std::move(r)); });
}

constexpr auto engine_ingest_claim =
    &engine_request_method<"ingest_claim", read_ingest_claim_request,
                           &EngineHandle::ingest_claim, ingest_claim_response_to_python>;
constexpr auto engine_retract_claims =
    &engine_request_method<"retract_claims", read_retract_claims_request,
                           &EngineHandle::retract_claims, retract_claims_response_to_python>;
constexpr auto engine_explain_memory =
    &engine_request_method<"explain_memory", read_explain_memory_request,
                           &EngineHandle::explain_memory, explain_memory_response_to_python>;
constexpr auto engine_query_memory =
    &engine_request_method<"query_memory", read_query_memory_request,
                           &EngineHandle::query_memory, query_memory_response_to_python>;
constexpr auto engine_recall =
    &engine_request_method<"recall", read_recall_request,
                           &EngineHandle::recall, recall_response_to_python>;
constexpr auto engine_reconcile =
    &engine_request_method<"reconcile", read_reconcile_request,
                           &EngineHandle::reconcile, reconcile_response_to_python>;
constexpr auto engine_query_history =
    &engine_request_method<"query_history", read_query_history_request,
                           &EngineHandle::query_history, query_history_response_to_python>;
// The audit's entries become dicts on this thread while the worker is still
// reading the later ones (see AuditAnswer); a request for the newest entries
// answers like the other methods.
PyObject* run_audit(PyObject* self, AuditQueryRequest request) {
  if (request.newest) {
    return run_operation(
        self, std::move(request),
        [](const EngineHandle& h, ThreadPool& pool, AuditQueryRequest r) {
          return h.query_audit(pool, std::move(r));
        },
        [](AuditQueryResponse r) { return audit_response_to_python(r); });
  }
  const EngineHandle* usable = usable_handle(self);
  if (usable == nullptr) return nullptr;
  const EngineHandle handle = *usable;
  const RuntimeKind runtime = engine_of(self)->runtime;
  AuditAnswer answer;
  GilReleased unlocked;
  answer.set_released_gil(&unlocked);
  auto result =
      handle.query_audit_visiting(task_runtime(runtime), std::move(request), answer, answer);
  answer.set_released_gil(nullptr);
  unlocked.retake();
  drain_release_queue();
  if (!result) return raise_mem_error(std::move(result.error()));
  return answer.finish().release();
}

PyObject* engine_query_audit(PyObject* self, PyObject* args, PyObject* kwargs) {
  return with_request(
      self, args, kwargs, "O:query_audit", "request", kBadRequest, read_audit_query_request,
      [&](AuditQueryRequest request) { return run_audit(self, std::move(request)); });
}
constexpr auto engine_query_changes =
    &engine_request_method<"query_changes", read_query_changes_request,
                           &EngineHandle::query_changes, query_changes_response_to_python>;
constexpr auto engine_query_subject =
    &engine_request_method<"query_subject", read_query_subject_request,
                           &EngineHandle::query_subject, query_subject_response_to_python>;

PyObject* engine_submit_adjudication(PyObject* self, PyObject* args, PyObject* kwargs) {
  return request_method(
      self, args, kwargs, "O:submit_adjudication", "response_dict", kBadResponse,
      read_adjudication_response_request,
      [](const EngineHandle& h, ThreadPool& pool, AdjudicationResponse r) {
        return h.submit_adjudication(pool, std::move(r));
      },
      [](AdjudicationOutcome r) { return adjudication_outcome_to_python(r); });
}

// The optional agent of list_pending_adjudications: None, or a str that
// must be encodable as UTF-8. Empty with a Python error set on failure.
std::optional<std::optional<AgentId>> read_pending_agent(PyObject* arg) {
  if (arg == Py_None) return std::optional<AgentId>();
  auto text = utf8_argument("list_pending_adjudications", "agent_id", "str or None", arg,
                            [](const std::string& detail) {
                              raise_error(ExceptionKind::ValidationError, kBadRequest + detail);
                            });
  if (!text) return std::nullopt;
  return std::optional<AgentId>(AgentId(*text));
}

PyObject* engine_list_pending_adjudications(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"agent_id"};
  return with_arguments(
      args, kwargs, "|O:list_pending_adjudications", kNames,
      [&](PyObject* arg) -> PyObject* {
        if (usable_handle(self) == nullptr) return nullptr;
        auto agent = read_pending_agent(arg);
        if (!agent) return nullptr;
        return run_operation(
            self, std::move(*agent),
            [](const EngineHandle& h, ThreadPool& pool, std::optional<AgentId> a) {
              return h.list_pending_adjudications(pool, std::move(a));
            },
            [](std::vector<PendingAdjudicationRow> rows) { return pending_rows_to_python(rows); });
      },
      {Py_None});
}

PyObject* engine_sweep_expired_adjudications(PyObject* self, PyObject* args, PyObject* kwargs) {
  return without_arguments(args, kwargs, ":sweep_expired_adjudications", [&] {
    return run_operation(
        self, 0,
        [](const EngineHandle& h, ThreadPool& pool, int) {
          return h.sweep_expired_adjudications(pool);
        },
        [](std::uint64_t n) { return PyLong_FromUnsignedLongLong(n); });
  });
}

PyObject* engine_list_agents(PyObject* self, PyObject* args, PyObject* kwargs) {
  return without_arguments(args, kwargs, ":list_agents", [&] {
    return run_operation(
        self, 0, [](const EngineHandle& h, ThreadPool& pool, int) { return h.list_agents(pool); },
        [](std::vector<AgentSummary> agents) { return agent_summaries_to_python(agents); });
  });
}

// Drops the engine's handle. Calls in flight keep their own clones; the last
// one to finish closes the database. Dropping the handle may close the
// database, which can wait on the disk, so the GIL is released meanwhile.
void drop_handle(EngineObject* engine) {
  EngineHandle* handle = std::exchange(engine->handle, nullptr);
  engine->oracle = nullptr;
  if (handle == nullptr) return;
  without_gil([handle] {
    delete handle;
    return 0;
  });
  // The oracle's reference, if this was the last holder.
  drain_release_queue();
}

PyObject* engine_close(PyObject* self, PyObject* args, PyObject* kwargs) {
  return without_arguments(args, kwargs, ":close", [&]() -> PyObject* {
    EngineObject* engine = engine_of(self);
    engine->closed = true;
    drop_handle(engine);
    Py_RETURN_NONE;
  });
}

constexpr int kMethodFlags = METH_VARARGS | METH_KEYWORDS;

// The methods both classes end with, the same texts on both.
const PyMethodDef kSharedMethods[] = {
    {"query_changes", as_cfunction<engine_query_changes>(), kMethodFlags, docs::kQueryChanges},
    {"recall", as_cfunction<engine_recall>(), kMethodFlags, docs::kEngineRecall},
    {"retract_claims", as_cfunction<engine_retract_claims>(), kMethodFlags,
     docs::kEngineRetractClaims},
    {"explain_memory", as_cfunction<engine_explain_memory>(), kMethodFlags,
     docs::kEngineExplainMemory},
    {"list_agents", as_cfunction<engine_list_agents>(), kMethodFlags, docs::kEngineListAgents},
    {"close", as_cfunction<engine_close>(), kMethodFlags, docs::kEngineClose},
};

// A class's methods: its own, then the shared ones, then the end marker.
template <std::size_t N>
std::array<PyMethodDef, N + std::size(kSharedMethods) + 1> method_table(
    const PyMethodDef (&own)[N]) {
  std::array<PyMethodDef, N + std::size(kSharedMethods) + 1> table{};
  auto end = std::copy(std::begin(own), std::end(own), table.begin());
  std::copy(std::begin(kSharedMethods), std::end(kSharedMethods), end);
  table.back() = {nullptr, nullptr, 0, nullptr};
  return table;
}

// Static: PyCFunction objects keep pointing at their definitions.
auto kEngineMethods = method_table({
    {"ingest_claim", as_cfunction<engine_ingest_claim>(), kMethodFlags, docs::kEngineIngestClaim},
    {"query_memory", as_cfunction<engine_query_memory>(), kMethodFlags, docs::kEngineQueryMemory},
    {"reconcile", as_cfunction<engine_reconcile>(), kMethodFlags, docs::kEngineReconcile},
    {"query_history", as_cfunction<engine_query_history>(), kMethodFlags,
     docs::kEngineQueryHistory},
    {"query_audit", as_cfunction<engine_query_audit>(), kMethodFlags, docs::kEngineQueryAudit},
    {"query_subject", as_cfunction<engine_query_subject>(), kMethodFlags,
     docs::kEngineQuerySubject},
});

auto kOracleEngineMethods = method_table({
    {"ingest_claim", as_cfunction<engine_ingest_claim>(), kMethodFlags, docs::kOracleIngestClaim},
    {"query_memory", as_cfunction<engine_query_memory>(), kMethodFlags, docs::kOracleQueryMemory},
    {"reconcile", as_cfunction<engine_reconcile>(), kMethodFlags, docs::kOracleReconcile},
    {"query_history", as_cfunction<engine_query_history>(), kMethodFlags,
     docs::kEngineQueryHistory},
    {"query_audit", as_cfunction<engine_query_audit>(), kMethodFlags, docs::kOracleQueryAudit},
    {"submit_adjudication", as_cfunction<engine_submit_adjudication>(), kMethodFlags,
     docs::kOracleSubmitAdjudication},
    {"query_subject", as_cfunction<engine_query_subject>(), kMethodFlags,
     docs::kOracleQuerySubject},
    {"sweep_expired_adjudications", as_cfunction<engine_sweep_expired_adjudications>(),
     kMethodFlags, docs::kOracleSweepExpiredAdjudications},
    {"list_pending_adjudications", as_cfunction<engine_list_pending_adjudications>(),
     kMethodFlags, docs::kOracleListPendingAdjudications},
});

int engine_clear(PyObject* self) {
  EngineObject* engine = engine_of(self);
  // Dropping the last clone closes the database and releases the oracle; the
  // GIL is held here, so the oracle's reference goes at once.
  delete std::exchange(engine->handle, nullptr);
  engine->oracle = nullptr;
  return 0;
}

int engine_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  EngineObject* engine = engine_of(self);
  if (engine->handle != nullptr) Py_VISIT(engine->oracle);
  return 0;
}

void engine_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC)) PyObject_GC_UnTrack(self);
  engine_clear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Slot kEngineSlots[] = {
    {Py_tp_doc, const_cast<char*>(docs::kPyEngine)},
    {Py_tp_methods, kEngineMethods.data()},
    {Py_tp_dealloc, reinterpret_cast<void*>(engine_dealloc)},
    {0, nullptr},
};

PyType_Slot kOracleEngineSlots[] = {
    {Py_tp_doc, const_cast<char*>(docs::kPyOracleEngine)},
    {Py_tp_methods, kOracleEngineMethods.data()},
    {Py_tp_dealloc, reinterpret_cast<void*>(engine_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(engine_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(engine_clear)},
    {0, nullptr},
};

constexpr unsigned kClassFlags =
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE;

// Created under their qualified names, which records the module (a bare
// name would make the interpreter warn that the type has none); the type name
// proper is then set back to the bare class name.
PyType_Spec kEngineSpec = {"vostrel._vostrel.PyEngine", sizeof(EngineObject), 0, kClassFlags,
                           kEngineSlots};
PyType_Spec kOracleEngineSpec = {"vostrel._vostrel.PyOracleEngine", sizeof(EngineObject), 0,
                                 kClassFlags | Py_TPFLAGS_HAVE_GC, kOracleEngineSlots};

PyObject* build_class(PyType_Spec* spec, const char* bare_name) {
  PyObject* type = PyType_FromSpec(spec);
  if (type == nullptr) return nullptr;
  // Static storage: the type lives as long as the process.
  reinterpret_cast<PyTypeObject*>(type)->tp_name = bare_name;
  PyType_Modified(reinterpret_cast<PyTypeObject*>(type));
  return type;
}

// Borrowed; built once per process and never destroyed.
PyObject* engine_class(RuntimeKind kind) {
  static auto* default_cell = new GilSafeCell();
  static auto* oracle_cell = new GilSafeCell();
  if (kind == RuntimeKind::Oracle)
    return oracle_cell->get([] { return build_class(&kOracleEngineSpec, "PyOracleEngine"); });
  return default_cell->get([] { return build_class(&kEngineSpec, "PyEngine"); });
}


}  // namespace

PyObject* wrap_engine_handle(RuntimeKind kind, EngineHandle handle, PyObject* oracle) {
  auto* type = reinterpret_cast<PyTypeObject*>(engine_class(kind));
  if (type == nullptr) return nullptr;
  auto owned = std::make_unique<EngineHandle>(std::move(handle));
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;  // `owned` goes with the GIL still held
  EngineObject* engine = engine_of(self);
  engine->runtime = kind;
  engine->oracle = oracle;
  engine->generation = fork_generation();
  engine->closed = false;
  engine->handle = owned.release();
  return self;
}

int add_engine_classes(PyObject* module) {
  PyObject* engine = engine_class(RuntimeKind::Default);
  if (engine == nullptr) return -1;
  if (PyModule_AddObjectRef(module, "PyEngine", engine) < 0) return -1;
  PyObject* oracle_engine = engine_class(RuntimeKind::Oracle);
  if (oracle_engine == nullptr) return -1;
  return PyModule_AddObjectRef(module, "PyOracleEngine", oracle_engine);
}

}  // namespace vostrel
