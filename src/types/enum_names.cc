/*
 * Builds the failure message for an enumeration name that matched nothing, quoting each accepted
 * name in backticks.
 */
#include "types/enum_names.h"

#include <string>

namespace vostrel {

std::string unknown_variant_message(std::string_view given, const std::string_view* names,
                                    std::size_t count) {
  std::string out = "unknown variant `";
  out += given;
  out += "`, ";
  // An empty table gives "unknown variant `x`, there are no variants", with no expected part.
  if (count == 0) {
    out += "there are no variants";
    return out;
  }
  out += "expected ";
  auto quoted = [&out](std::string_view name) {
    out.push_back('`');
    out += name;
    out.push_back('`');
  };
  // A single name is quoted alone, as "expected `A`", without "one of".
  if (count == 1) {
    quoted(names[0]);
  } else if (count == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) out += ", ";
      quoted(names[i]);
    }
  }
  return out;
}

}  // namespace vostrel
