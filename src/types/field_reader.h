#pragma once

// Reads one record from an object source by a table of its fields, applying
// the rules every record form shares: members in any order, unknown keys
// skipped unread, a repeated field refused, optional fields missing or null,
// and the first missing required field (in table order) named after the walk.
//
//   Fact f;
//   auto r = read_object_fields(in, "struct Fact",
//                               {field("subject", f.subject, read_string), ...});

#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "support/result.h"
#include "types/value_io.h"

namespace vostrel {

struct FieldSpec {
  std::string_view name;
  // Optional: missing or null both leave the field absent, and `read` is not
  // called for null.
  bool optional = false;
  std::function<TextResult<void>(const ValueSource&)> read;
};

// Fails with "invalid type: {found}, expected {expected}" when `in` is not an
// object, and otherwise with the first failure met in member order.
TextResult<void> read_object_fields(const ValueSource& in, std::string_view expected,
                                    std::initializer_list<FieldSpec> fields);

// A required field stored into `dest` by `reader` (a TextResult<T>(const ValueSource&)).
template <class T, class Reader>
FieldSpec field(std::string_view name, T& dest, Reader reader) {
  return FieldSpec{name, false, [&dest, reader](const ValueSource& v) -> TextResult<void> {
                     auto r = reader(v);
                     if (!r) return fail(std::move(r.error()));
                     dest = std::move(*r);
                     return {};
                   }};
}

// An optional field: `dest` stays nullopt when the key is missing or null.
template <class T, class Reader>
FieldSpec optional_field(std::string_view name, std::optional<T>& dest, Reader reader) {
  return FieldSpec{name, true, [&dest, reader](const ValueSource& v) -> TextResult<void> {
                     auto r = reader(v);
                     if (!r) return fail(std::move(r.error()));
                     dest = std::move(*r);
                     return {};
                   }};
}

}  // namespace vostrel
