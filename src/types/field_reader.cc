#include "types/field_reader.h"

#include <string>
#include <vector>

namespace vostrel {

TextResult<void> read_object_fields(const ValueSource& in, std::string_view expected,
                                    std::initializer_list<FieldSpec> fields) {
  if (in.kind() != ValueSource::Kind::Object) return fail(invalid_type_message(in, expected));
  std::vector<bool> seen(fields.size(), false);
  const FieldSpec* const table = fields.begin();
  const std::size_t count = fields.size();
  // Members mostly come in table order, so the search starts at the field
  // after the last one found; names are unique, so where it starts does not
  // change which field matches.
  std::size_t next = 0;
  auto walked = in.for_each_member([&](std::string_view key, const ValueSource& value)
                                       -> TextResult<void> {
    for (std::size_t step = 0; step < count; ++step) {
      std::size_t i = next + step;
      if (i >= count) i -= count;
      const FieldSpec& f = table[i];
      if (f.name != key) continue;
      next = i + 1 == count ? 0 : i + 1;
      if (seen[i]) return fail("duplicate field `" + std::string(key) + "`");
      seen[i] = true;
      if (f.optional && value.kind() == ValueSource::Kind::Null) return {};
      return f.read(value);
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
