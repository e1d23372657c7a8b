#include "postgres/dsn_secrets.h"

#include <libpq-fe.h>

#include <cctype>
#include <memory>
#include <vector>

namespace vostrel {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The password of a URI's user information ("scheme://user:password@host"),
// found without relying on the URI being well formed.
void uri_password(std::string_view dsn, std::vector<std::string>& out) {
  const auto scheme = dsn.find("://");
  if (scheme == std::string_view::npos) return;
  const std::string_view rest = dsn.substr(scheme + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return;
  const std::string_view user_info = authority.substr(0, at);
  const auto colon = user_info.find(':');
  if (colon == std::string_view::npos) return;
  out.emplace_back(user_info.substr(colon + 1));
}

// Every value written after "password=" (keyword form, or a URI query
// parameter), quoted or not.
void keyword_passwords(std::string_view dsn, std::vector<std::string>& out) {
  for (std::size_t at = dsn.find("password"); at != std::string_view::npos;
       at = dsn.find("password", at + 1)) {
    std::size_t i = at + 8;
    while (i < dsn.size() && std::isspace(static_cast<unsigned char>(dsn[i]))) ++i;
    if (i >= dsn.size() || dsn[i] != '=') continue;
    ++i;
    while (i < dsn.size() && std::isspace(static_cast<unsigned char>(dsn[i]))) ++i;
    std::string value;
    if (i < dsn.size() && dsn[i] == '\'') {
      for (++i; i < dsn.size() && dsn[i] != '\''; ++i) {
        if (dsn[i] == '\\' && i + 1 < dsn.size()) ++i;
        value += dsn[i];
      }
    } else {
      for (; i < dsn.size() && !std::isspace(static_cast<unsigned char>(dsn[i])) &&
             dsn[i] != '&';
           ++i)
        value += dsn[i];
    }
    out.push_back(value);
  }
}

// The password libpq itself reads from the DSN, when it can parse it.
void parsed_password(std::string_view dsn, std::vector<std::string>& out) {
  const std::string text(dsn);
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  if (error != nullptr) PQfreemem(error);
  if (options == nullptr) return;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val != nullptr) out.emplace_back(o->val);
  }
  PQconninfoFree(options);
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

std::string without_dsn_secrets(std::string message, std::string_view dsn) {
  std::vector<std::string> secrets;
  uri_password(dsn, secrets);
  keyword_passwords(dsn, secrets);
  parsed_password(dsn, secrets);
  const std::size_t found = secrets.size();
  for (std::size_t i = 0; i < found; ++i) secrets.push_back(percent_decoded(secrets[i]));
  for (const std::string& secret : secrets) {
    if (secret.empty() || message.find(secret) == std::string::npos) continue;
    if (secret.size() < 4) return "(details withheld: they may quote the password)";
    replace_all(message, secret, "***");
  }
  return message;
}

}  // namespace vostrel
