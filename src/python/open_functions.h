#pragma once

// open_default(path), open_in_memory(), open_with_oracle(path, oracle) and
// open_with_oracle_in_memory(oracle): the only way to get an engine object.
// The first two open with the GIL held, the oracle forms release it while the
// database is opened and migrated. A failed opening raises StorageError with
// the store's text and leaves nothing behind.

#include "python/python.h"

namespace vostrel {

// Adds the four functions in that order. 0, or -1 with a Python error set.
int add_open_functions(PyObject* module);

}  // namespace vostrel
