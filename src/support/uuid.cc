#include "support/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace vostrel {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Fills `out` from the kernel's CSPRNG; falls back to /dev/urandom when the
// getrandom system call is unavailable. A machine without either cannot draw
// identifiers at all, and the engine cannot work without them.
void fill_random(std::uint8_t* out, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::getrandom(out + done, len - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (done == len) return;
  if (std::FILE* f = std::fopen("/dev/urandom", "rb")) {
    done += std::fread(out + done, 1, len - done, f);
    std::fclose(f);
  }
  if (done != len) std::abort();
}

// The value of each hexadecimal digit, -1 for every other byte.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return table;
}();

int hex_value(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The character at byte `pos` of `text`, as a displayable piece (a whole UTF-8
// sequence when it starts one).
std::string char_at(std::string_view text, std::size_t pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = 1;
  if (lead >= 0xF0) len = 4;
  else if (lead >= 0xE0) len = 3;
  else if (lead >= 0xC0) len = 2;
  return std::string(text.substr(pos, len));
}

std::string invalid_character(std::string_view text, std::size_t pos) {
  return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `" +
         char_at(text, pos) + "` at " + std::to_string(pos + 1);
}

// The sixteen bytes of a body of 32 digits, or of 36 characters with hyphens
// at 9, 14, 19 and 24, each byte's two digits read where the layout puts
// them; nothing when a character is not what its place wants.
std::optional<std::array<std::uint8_t, 16>> decode(std::string_view body) {
  const bool hyphenated = body.size() == 36;
  if (hyphenated && (body[8] != '-' || body[13] != '-' || body[18] != '-' || body[23] != '-'))
    return std::nullopt;
  static constexpr std::array<std::uint8_t, 16> kHyphenatedAt = {
      0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  std::array<std::uint8_t, 16> bytes{};
  int bad = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t at = hyphenated ? kHyphenatedAt[i] : 2 * i;
    const int high = hex_value(body[at]);
    const int low = hex_value(body[at + 1]);
    bad |= high | low;
    bytes[i] = static_cast<std::uint8_t>((static_cast<unsigned>(high) << 4) |
                                         (static_cast<unsigned>(low) & 0x0Fu));
  }
  if (bad < 0) return std::nullopt;
  return bytes;
}

// Why a body of 32 or 36 characters does not decode: its first character out
// of place, named with its position in the whole text.
std::string first_fault(std::string_view text, std::string_view body, std::size_t offset) {
  const bool hyphenated = body.size() == 36;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    const bool hyphen_slot = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_slot) {
      if (c == '-') continue;
      if (hex_value(c) < 0) return invalid_character(text, offset + i);
      return "invalid group length: expected hyphens at positions 9, 14, 19 and 24, found `" +
             char_at(body, i) + "` at " + std::to_string(offset + i + 1);
    }
    if (hex_value(c) >= 0) continue;
    if (c == '-') return "invalid group length: unexpected `-` at " + std::to_string(offset + i + 1);
    return invalid_character(text, offset + i);
  }
  return invalid_character(text, offset);  // not reached: decode() refuses only such bodies
}

}  // namespace

Uuid Uuid::new_random() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

bool Uuid::is_nil() const {
  for (auto b : bytes_)
    if (b != 0) return false;
  return true;
}

Uuid::Text Uuid::text() const {
  Text out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.chars[at++] = '-';
    out.chars[at++] = kHexDigits[bytes_[i] >> 4];
    out.chars[at++] = kHexDigits[bytes_[i] & 0x0F];
  }
  return out;
}

std::string Uuid::to_string() const { return std::string(text().view()); }

TextResult<Uuid> Uuid::parse(std::string_view text) {
  // Positions in messages count from 1 over the whole text, prefix included.
  std::string_view body = text;
  std::size_t offset = 0;
  if (starts_with_ignoring_case(body, "urn:uuid:")) {
    body.remove_prefix(9);
    offset = 9;
  } else if (!body.empty() && body.front() == '{') {
    if (body.size() < 2 || body.back() != '}')
      return fail("invalid format: expected a braced UUID to end with `}`");
    body = body.substr(1, body.size() - 2);
    offset = 1;
  }

  if (body.size() != 36 && body.size() != 32) {
    // Report the first bad character before the length, which is the more
    // useful of the two for texts such as "not-a-uuid".
    for (std::size_t i = 0; i < body.size(); ++i)
      if (hex_value(body[i]) < 0 && body[i] != '-') return fail(invalid_character(text, offset + i));
    return fail("invalid length: expected length 32 for simple format or 36 for hyphenated "
                "format, found " +
                std::to_string(body.size()));
  }

  if (auto bytes = decode(body)) return Uuid(*bytes);
  return fail(first_fault(text, body, offset));
}

}  // namespace vostrel
