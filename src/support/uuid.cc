#include "support/uuid.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vostrel {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Both digits of every byte value.
constexpr auto kHexPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (int b = 0; b < 256; ++b) pairs[b] = {kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
  return pairs;
}();

// Where each byte's two digits stand in the hyphenated form; the hyphens are
// at 8, 13, 18 and 23.
constexpr std::uint8_t kDigitsAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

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

// Eight hexadecimal digits (either case, in memory order in `x`) to four
// bytes, all eight at once; false when any of them is not a digit. Each byte stays below
// 0x80 in the sums, so no carry crosses into its neighbour.
inline bool decode_hex8(std::uint64_t x, std::uint8_t* out) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  if (x & kHigh) return false;
  const auto at_least = [](std::uint64_t v, unsigned bound) {
    return (v + kOnes * (0x80 - bound)) & kHigh;  // high bit where byte >= bound
  };
  const std::uint64_t digit = at_least(x, '0') & ~at_least(x, '9' + 1);
  const std::uint64_t lower = x | (kOnes * 0x20);  // letters in lower case
  const std::uint64_t letter = at_least(lower, 'a') & ~at_least(lower, 'f' + 1);
  if ((digit | letter) != kHigh) return false;
  // Nibble values, then each pair of nibbles into its byte (little-endian:
  // the first digit of a pair is the lower byte of its 16-bit lane).
  std::uint64_t v = (x & (kOnes * 0x0F)) + (letter >> 7) * 9;
  v = ((v << 4) | (v >> 8)) & 0x00FF00FF00FF00FFull;
  v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
  v = (v | (v >> 16)) & 0x00000000FFFFFFFFull;
  const auto four = static_cast<std::uint32_t>(v);
  std::memcpy(out, &four, 4);
  return true;
}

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
  out.chars[8] = out.chars[13] = out.chars[18] = out.chars[23] = '-';
  for (std::size_t i = 0; i < 16; ++i) std::memcpy(out.chars + kDigitsAt[i], kHexPairs[bytes_[i]].data(), 2);
  return out;
}

std::string Uuid::to_string() const { return std::string(text().view()); }

TextResult<Uuid> Uuid::parse(std::string_view text) {
  // The canonical hyphenated form (what this system writes) needs no search
  // for prefixes or error positions; anything else takes the general path.
  // (The word arithmetic below assumes little-endian words.)
  if (std::endian::native == std::endian::little && text.size() == 36 && text[8] == '-' &&
      text[13] == '-' && text[18] == '-' && text[23] == '-') {
    // The 32 digits in four words of eight, read straight from the text
    // (the middle groups of four in pairs).
    const char* t = text.data();
    const auto load32 = [](const char* at) {
      std::uint32_t v;
      std::memcpy(&v, at, 4);
      return static_cast<std::uint64_t>(v);
    };
    const auto load64 = [](const char* at) {
      std::uint64_t v;
      std::memcpy(&v, at, 8);
      return v;
    };
    const std::uint64_t words[4] = {load64(t), load32(t + 9) | load32(t + 14) << 32,
                                    load32(t + 19) | load32(t + 24) << 32, load64(t + 28)};
    std::array<std::uint8_t, 16> bytes{};
    bool good = true;
    for (std::size_t i = 0; i < 4; ++i) good &= decode_hex8(words[i], bytes.data() + 4 * i);
    if (good) return Uuid(bytes);
  }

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

  const bool hyphenated = body.size() == 36;
  if (body.size() != 36 && body.size() != 32) {
    // Report the first bad character before the length, which is the more
    // useful of the two for texts such as "not-a-uuid".
    for (std::size_t i = 0; i < body.size(); ++i)
      if (hex_value(body[i]) < 0 && body[i] != '-') return fail(invalid_character(text, offset + i));
    return fail("invalid length: expected length 32 for simple format or 36 for hyphenated "
                "format, found " +
                std::to_string(body.size()));
  }

  std::array<std::uint8_t, 16> bytes{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    const bool hyphen_slot = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_slot) {
      if (c != '-') {
        if (hex_value(c) < 0) return fail(invalid_character(text, offset + i));
        return fail("invalid group length: expected hyphens at positions 9, 14, 19 and 24, "
                    "found `" +
                    char_at(body, i) + "` at " + std::to_string(offset + i + 1));
      }
      continue;
    }
    const int v = hex_value(c);
    if (v < 0) {
      if (c == '-')
        return fail("invalid group length: unexpected `-` at " + std::to_string(offset + i + 1));
      return fail(invalid_character(text, offset + i));
    }
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
    ++nibble;
  }
  return Uuid(bytes);
}

}  // namespace vostrel
