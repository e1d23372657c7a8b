#pragma once

// Deferred release of Python references. An object that owns a reference may
// be destroyed on a thread without the GIL (a worker dropping the last clone
// of an engine handle, and with it the oracle bridge). Such a thread must not
// touch the reference count, and must not wait for the GIL either (the GIL
// holder may be waiting for that very worker). It parks the pointer here
// instead; the binding drains the queue whenever it holds the GIL anyway: on
// entry to and exit from every module function and engine method. A child
// of fork() starts with an empty queue of its own.

#include "python/python.h"

namespace vostrel {

// Any thread, GIL or not. Takes over one strong reference to `object`.
void defer_decref(PyObject* object) noexcept;

// GIL held. Drops every parked reference (which may run Python finalizers).
void drain_release_queue() noexcept;

// Releases `object` now when this thread holds the GIL, else parks it. Does
// nothing once the interpreter shuts down (the reference is leaked on
// purpose: there is nothing left to release it to).
void release_reference(PyObject* object) noexcept;

}  // namespace vostrel
