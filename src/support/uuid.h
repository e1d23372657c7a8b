#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vostrel {

// A 128-bit UUID. Compares (and orders) as its 16 bytes, which is also the
// order of its lowercase hexadecimal text.
class Uuid {
 public:
  constexpr Uuid() = default;  // the nil UUID
  explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Random version 4 UUID from the operating system's CSPRNG.
  static Uuid new_random();
  static constexpr Uuid nil() { return Uuid(); }

  // Hyphenated form in either case; also the 32-digit simple form, the braced
  // form and the "urn:uuid:" prefix. Nothing may stand around the UUID.
  // The message describes what is wrong.
  static TextResult<Uuid> parse(std::string_view text);

  // 36 characters, lowercase, 8-4-4-4-12.
  std::string to_string() const;
  // The same text in a buffer of the caller's (no allocation): `text()`
  // views it while the buffer lives.
  struct Text {
    char chars[36];
    std::string_view view() const { return {chars, sizeof chars}; }
  };
  Text text() const;

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const;

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;
  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// Claim identifiers are UUIDs; ClaimRef::new_random() draws one.
using ClaimRef = Uuid;

}  // namespace vostrel

template <>
struct std::hash<vostrel::Uuid> {
  std::size_t operator()(const vostrel::Uuid& u) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : u.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
