#include "support/debug_text.h"

#include <cstdint>
#include <string>

namespace vostrel {

namespace {

void append_hex_escape(std::string& out, std::uint32_t code_point) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[code_point & 0xF]);
    code_point >>= 4;
  } while (code_point != 0);
  out += "\\u{";
  out += digits;
  out.push_back('}');
}

// Code points that print nothing visible: C1 controls, format characters,
// line and paragraph separators, and the private or unassigned ends of the
// basic plane. Everything else outside ASCII is shown as it is.
bool is_invisible(std::uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF0 && cp <= 0xFFFB) || cp == 0xFFFE || cp == 0xFFFF ||
         (cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000;
}

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when the bytes
// there are not well-formed UTF-8.
std::size_t decode_utf8(std::string_view s, std::size_t pos, std::uint32_t& cp) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  std::size_t len = 0;
  std::uint32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t len = decode_utf8(text, pos, cp);
    if (len == 0) {
      // Not UTF-8: show the byte itself rather than guess a character.
      out += "\\x";
      static constexpr char kHex[] = "0123456789abcdef";
      const auto b = static_cast<unsigned char>(text[pos]);
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      ++pos;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || cp == 0x7F || is_invisible(cp)) append_hex_escape(out, cp);
        else out.append(text.substr(pos, len));
    }
    pos += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace vostrel
