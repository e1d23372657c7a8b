#pragma once

#include "python/python.h"

namespace vostrel {

// A METH_VARARGS | METH_KEYWORDS function as the PyCFunction a PyMethodDef
// stores (the interpreter calls it back with its real signature).
template <PyObject* (*Fn)(PyObject*, PyObject*, PyObject*)>
PyCFunction as_cfunction() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Fn));
}

}  // namespace vostrel
