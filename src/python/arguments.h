#pragma once

// The opening every function and method of the module shares: under
// guard_entry, the release queue drained, then the arguments parsed by
// keyword.

#include <array>
#include <cstddef>
#include <utility>

#include "python/errors.h"
#include "python/python.h"
#include "python/release_queue.h"

namespace vostrel {

// Parses `args` and `kwargs` with `format` ("O:name", "|O:name", ...) into
// one borrowed object per entry of `names`, then returns what
// `then(objects...)` returns. An optional argument that was not given keeps
// its entry of `objects`.
template <std::size_t N, class Then>
PyObject* with_arguments(PyObject* args, PyObject* kwargs, const char* format,
                         const char* const (&names)[N], Then then,
                         std::array<PyObject*, N> objects = {}) {
  return guard_entry([&]() -> PyObject* {
    drain_release_queue();
    std::array<char*, N + 1> keywords{};
    for (std::size_t i = 0; i < N; ++i) keywords[i] = const_cast<char*>(names[i]);
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> PyObject* {
      if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, keywords.data(), &objects[I]...))
        return nullptr;
      return then(objects[I]...);
    }(std::make_index_sequence<N>{});
  });
}

// The same for a function that takes no argument: checks that none was
// given, then returns what `then()` returns.
template <class Then>
PyObject* without_arguments(PyObject* args, PyObject* kwargs, const char* format, Then then) {
  return guard_entry([&]() -> PyObject* {
    drain_release_queue();
    char* keywords[] = {nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, keywords)) return nullptr;
    return then();
  });
}

}  // namespace vostrel
