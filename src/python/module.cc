// The entry point of the extension module. Multi-phase initialisation with a
// single execution step and no per-module state: the exceptions, functions and
// classes are process-wide objects, so a second import of the module in the
// same process registers the very same objects again.

#include "python/python.h"

#include "python/docstrings.h"
#include "python/engine.h"
#include "python/errors.h"
#include "python/open_functions.h"
#include "python/release_queue.h"

namespace vostrel {
namespace {

int exec_module(PyObject* module) {
  PyObject* failed = guard_entry([module]() -> PyObject* {
    drain_release_queue();
    if (register_exceptions(module) < 0) return nullptr;
    if (add_open_functions(module) < 0) return nullptr;
    if (add_engine_classes(module) < 0) return nullptr;
    return Py_NewRef(Py_None);
  });
  if (failed == nullptr) return -1;
  Py_DECREF(failed);
  return 0;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_vostrel",     // m_name
    docs::kModule,  // m_doc
    0,              // m_size: no per-module state
    nullptr,        // m_methods: everything is added by the execution step
    kSlots,
    nullptr,  // m_traverse
    nullptr,  // m_clear
    nullptr,  // m_free
};

}  // namespace
}  // namespace vostrel

PyMODINIT_FUNC PyInit__vostrel(void) { return PyModuleDef_Init(&vostrel::kModule); }
