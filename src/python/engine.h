#pragma once

// The two engine classes, PyEngine (no oracle) and PyOracleEngine (with a
// Python oracle). An engine object holds nothing but its engine handle; every
// method reads its request with the GIL held, releases the GIL while the
// handle's operation runs on the class's task runtime, and writes the result
// once the GIL is back.

#include "python/python.h"

#include "core/engine_handle.h"
#include "python/runtimes.h"

namespace vostrel {

// A new engine object of the class whose methods run on `kind`'s runtime
// (Default: PyEngine, Oracle: PyOracleEngine) holding `handle`. `oracle` is
// the object the handle's oracle bridge holds (borrowed; null for PyEngine),
// made visible to the garbage collector. nullptr with a Python error set on
// failure.
PyObject* wrap_engine_handle(RuntimeKind kind, EngineHandle handle, PyObject* oracle);

// Adds PyEngine, then PyOracleEngine. The type objects are created once per
// process; a later import adds the same objects. 0, or -1 with an error set.
int add_engine_classes(PyObject* module);

}  // namespace vostrel
