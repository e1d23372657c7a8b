#pragma once

// The opening every function and method of the module shares: under
// guard_entry, the release queue drained, then the arguments parsed by
// keyword.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "python/errors.h"
#include "python/exception_text.h"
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

// The UTF-8 text of the argument `name` of `function`, which must be a str
// (else a TypeError: "{function}() argument '{name}' must be {expected},
// not {type}"). A str with no UTF-8 form (a lone surrogate) hands the
// UnicodeEncodeError's text to `unencodable`, which raises the error the
// caller reports it as; anything else raised (MemoryError) propagates.
// Empty on failure, with a Python error set; the text lives as long as `arg`.
template <class Unencodable>
std::optional<std::string_view> utf8_argument(const char* function, const char* name,
                                              const char* expected, PyObject* arg,
                                              Unencodable unencodable) {
  if (!PyUnicode_Check(arg)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", function, name,
                 expected, Py_TYPE(arg)->tp_name);
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(arg, &size);
  if (data != nullptr) return std::string_view(data, static_cast<std::size_t>(size));
  if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) unencodable(take_exception_text());
  return std::nullopt;
}

}  // namespace vostrel
