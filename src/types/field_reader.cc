#include "types/field_reader.h"

#include <string>
#include <vector>

namespace vostrel {

TextResult<void> read_object_fields(const ValueSource& in, std::string_view expected,
                                    std::initializer_list<FieldSpec> fields) {
  if (in.kind() != ValueSource::Kind::Object) return fail(invalid_type_message(in, expected));
  std::vector<bool> seen(fields.size(), false);
  auto walked = in.for_each_member([&](std::string_view key, const ValueSource& value)
                                       -> TextResult<void> {
    std::size_t i = 0;
    for (const FieldSpec& f : fields) {
      if (f.name == key) {
        if (seen[i]) return fail("duplicate field `" + std::string(key) + "`");
        seen[i] = true;
        if (f.optional && value.kind() == ValueSource::Kind::Null) return {};
        return f.read(value);
      }
      ++i;
    }
    return {};  // not a field of this record
  });
  if (!walked) return walked;
  std::size_t i = 0;
  for (const FieldSpec& f : fields) {
    if (!seen[i] && !f.optional) return fail("missing field `" + std::string(f.name) + "`");
    ++i;
  }
  return {};
}

}  // namespace vostrel
