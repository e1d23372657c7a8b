#pragma once

#include <string>
#include <string_view>

namespace vostrel {

// `text` double-quoted for diagnostics: backslash escapes for quotes,
// backslashes, \n \r \t \0, and \u{..} for other control and invisible
// characters; bytes that are not UTF-8 appear as \x... Printable non-ASCII
// characters pass unchanged.
std::string debug_quoted(std::string_view text);

}  // namespace vostrel
