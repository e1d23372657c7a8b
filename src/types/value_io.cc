/*
 * Builds the type-mismatch text from the source's own describe(), so every reader reports it the
 * same way.
 */
#include "types/value_io.h"

#include <string>

namespace vostrel {

std::string invalid_type_message(const ValueSource& found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found.describe();
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace vostrel
