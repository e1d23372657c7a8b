#pragma once

// The Python surface: the four opening functions and the two engine classes,
// PyEngine (no oracle) and PyOracleEngine (with a Python oracle). An engine
// object holds nothing but its engine handle; every method reads its request
// with the GIL held, releases the GIL while the handle's operation runs on
// the class's task runtime, and writes the result once the GIL is back.

#include "python/python.h"

namespace vostrel {

// Adds open_default, open_in_memory, open_with_oracle and
// open_with_oracle_in_memory, in that order. 0, or -1 with an error set.
int add_open_functions(PyObject* module);

// Adds PyEngine, then PyOracleEngine. The type objects are created once per
// process; a later import adds the same objects. 0, or -1 with an error set.
int add_engine_classes(PyObject* module);

}  // namespace vostrel
