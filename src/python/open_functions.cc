#include "python/open_functions.h"

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "python/arguments.h"
#include "python/cfunction.h"
#include "python/docstrings.h"
#include "python/engine.h"
#include "python/errors.h"
#include "python/exception_text.h"
#include "python/gil.h"
#include "python/oracle.h"
#include "python/pyref.h"
#include "postgres/assembly.h"
#include "sqlite/assembly.h"

namespace vostrel {

namespace {

constexpr int kFunctionFlags = METH_VARARGS | METH_KEYWORDS;

PyObject* storage_error(const SqliteStoreError& error) {
  return raise_error(ExceptionKind::StorageError, error.display());
}

// `path` must be a str (os.PathLike objects are refused). Empty on failure,
// with a Python error set. A path that cannot be a file name fails like any
// path SQLite cannot open, with StorageError: one holding a lone surrogate
// here (it has no UTF-8 form), one holding a NUL character when opened.
std::optional<std::string> read_path(const char* function, PyObject* path) {
  auto text = utf8_argument(function, "path", "str", path, [](std::string detail) {
    storage_error(SqliteError{SQLITE_MISUSE, std::move(detail)});
  });
  if (!text) return std::nullopt;
  return std::string(*text);
}

// An engine of the default runtime, or the opening's failure raised.
template <class Opened>
PyObject* open_sqlite_engine(Opened opened) {
  if (!opened) return storage_error(opened.error());
  return wrap_engine_handle(RuntimeKind::Default, std::move(*opened), nullptr);
}

PyObject* open_default_fn(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"path"};
  return with_arguments(
      args, kwargs, "O:open_default", kNames, [](PyObject* path_arg) -> PyObject* {
        auto path = read_path("open_default", path_arg);
        if (!path) return nullptr;
        // The GIL stays held for the whole opening, migrations included.
        return open_sqlite_engine(open_default(*path));
      });
}

PyObject* open_in_memory_fn(PyObject*, PyObject* args, PyObject* kwargs) {
  return without_arguments(args, kwargs, ":open_in_memory",
                           [] { return open_sqlite_engine(open_default_in_memory()); });
}

// The oracle functions open with the GIL released. The bridge is built (and,
// on failure, dropped) with the GIL held.
template <class Open>
PyObject* open_oracle_engine(PyObject* oracle, Open open) {
  auto bridge = std::make_shared<PyOracleBridge>(PyRef::borrow(oracle));
  auto opened = without_gil([&] { return open(std::shared_ptr<OraclePort>(bridge)); });
  if (!opened) return storage_error(opened.error());
  return wrap_engine_handle(RuntimeKind::Oracle, std::move(*opened), bridge->oracle());
}

PyObject* open_with_oracle_fn(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"path", "oracle"};
  return with_arguments(
      args, kwargs, "OO:open_with_oracle", kNames,
      [](PyObject* path_arg, PyObject* oracle) -> PyObject* {
        auto path = read_path("open_with_oracle", path_arg);
        if (!path) return nullptr;
        return open_oracle_engine(oracle, [&](std::shared_ptr<OraclePort> port) {
          return open_with_oracle(*path, std::move(port));
        });
      });
}

PyObject* open_with_oracle_in_memory_fn(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"oracle"};
  return with_arguments(args, kwargs, "O:open_with_oracle_in_memory", kNames, [](PyObject* oracle) {
    return open_oracle_engine(oracle, [](std::shared_ptr<OraclePort> port) {
      return open_with_oracle_in_memory(std::move(port));
    });
  });
}

// `dsn` must be a str. Empty on failure, with a Python error set: a DSN that
// cannot be a libpq string (a lone surrogate has no UTF-8 form; a NUL would
// cut it short) fails like a DSN libpq cannot parse, with StorageError.
std::optional<std::string> read_dsn(const char* function, PyObject* dsn) {
  auto view = utf8_argument(function, "dsn", "str", dsn, [](const std::string& detail) {
    raise_error(ExceptionKind::StorageError, "PostgreSQL error: " + detail);
  });
  if (!view) return std::nullopt;
  std::string text(*view);
  if (text.find('\0') != std::string::npos) {
    raise_error(ExceptionKind::StorageError,
                "PostgreSQL error: the connection string holds a NUL character");
    return std::nullopt;
  }
  return text;
}

// Connecting waits on the network: the GIL is released meanwhile.
template <class Open>
PyObject* open_postgres_engine(RuntimeKind kind, const std::shared_ptr<PyOracleBridge>& bridge,
                               Open open) {
  auto opened = without_gil([&] { return open(); });
  if (!opened) return raise_error(ExceptionKind::StorageError, opened.error().display());
  return wrap_engine_handle(kind, std::move(*opened), bridge ? bridge->oracle() : nullptr);
}

PyObject* open_postgres_fn(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"dsn"};
  return with_arguments(
      args, kwargs, "O:open_postgres", kNames, [](PyObject* dsn_arg) -> PyObject* {
        auto dsn = read_dsn("open_postgres", dsn_arg);
        if (!dsn) return nullptr;
        return open_postgres_engine(RuntimeKind::Default, nullptr,
                                    [&] { return open_postgres(*dsn); });
      });
}

PyObject* open_postgres_with_oracle_fn(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"dsn", "oracle"};
  return with_arguments(
      args, kwargs, "OO:open_postgres_with_oracle", kNames,
      [](PyObject* dsn_arg, PyObject* oracle) -> PyObject* {
        auto dsn = read_dsn("open_postgres_with_oracle", dsn_arg);
        if (!dsn) return nullptr;
        auto bridge = std::make_shared<PyOracleBridge>(PyRef::borrow(oracle));
        return open_postgres_engine(RuntimeKind::Oracle, bridge, [&] {
          return open_postgres_with_oracle(*dsn, std::shared_ptr<OraclePort>(bridge));
        });
      });
}

// Static: PyCFunction objects keep pointing at their definitions.
PyMethodDef kOpenFunctions[] = {
    {"open_default", as_cfunction<open_default_fn>(), kFunctionFlags, docs::kOpenDefault},
    {"open_in_memory", as_cfunction<open_in_memory_fn>(), kFunctionFlags, docs::kOpenInMemory},
    {"open_with_oracle", as_cfunction<open_with_oracle_fn>(), kFunctionFlags,
     docs::kOpenWithOracle},
    {"open_with_oracle_in_memory", as_cfunction<open_with_oracle_in_memory_fn>(), kFunctionFlags,
     docs::kOpenWithOracleInMemory},
    {"open_postgres", as_cfunction<open_postgres_fn>(), kFunctionFlags, docs::kOpenPostgres},
    {"open_postgres_with_oracle", as_cfunction<open_postgres_with_oracle_fn>(), kFunctionFlags,
     docs::kOpenPostgresWithOracle},
};

}  // namespace

int add_open_functions(PyObject* module) {
  PyRef module_name = PyRef::steal(PyUnicode_FromString("vostrel._vostrel"));
  if (!module_name) return -1;
  for (PyMethodDef& def : kOpenFunctions) {
    PyRef function = PyRef::steal(PyCFunction_NewEx(&def, nullptr, module_name.get()));
    if (!function) return -1;
    if (PyModule_AddObjectRef(module, def.ml_name, function.get()) < 0) return -1;
  }
  return 0;
}

}  // namespace vostrel
