#pragma once

// Every file of the binding includes the interpreter's header through this
// one, so that the size-carrying argument formats take Py_ssize_t everywhere.

#define PY_SSIZE_T_CLEAN
#include <Python.h>
