#pragma once

// Keeps the password a connection string may carry out of error messages.
// libpq's messages about a DSN it cannot parse quote the offending piece of
// it, which can be the password; its messages about a failed connection do
// not, but are checked all the same.

#include <string>
#include <string_view>

namespace vostrel {

// `message` with every password the DSN `dsn` holds (in the URI's user
// information or as a password keyword, raw or percent-decoded) replaced by
// "***". A password too short to be told apart from ordinary text (under
// four characters) that occurs in the message withholds the whole message
// instead: "(details withheld: they may quote the password)".
std::string without_dsn_secrets(std::string message, std::string_view dsn);

}  // namespace vostrel
