/*
 * Generates the identifiers and timestamps the floor writes, from one seeded generator state. The
 * constructor expands the 64-bit seed into four state words with splitmix. uuid draws two words
 * per identifier through next, and now reads the realtime clock while remembering the last value,
 * so that successive timestamps strictly increase.
 */
#include "floor/text.h"

#include <time.h>

#include <cstdio>

namespace vostrel::bench {
namespace {

// x is taken by reference and advanced on every call, so the constructor's four calls give four
// different words from one seed.
std::uint64_t splitmix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// k must lie in 1..63, because a shift by 64 is undefined; the callers pass only 7 and 45.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

TextSource::TextSource(std::uint64_t seed) {
  for (auto& word : state_) word = splitmix(seed);
}

// xoshiro256**: fast, and random enough for identifiers that only need to be
// distinct.
std::uint64_t TextSource::next() {
  const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
  const std::uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = rotl(state_[3], 45);
  return result;
}

std::string TextSource::uuid() {
  unsigned char bytes[16];
  const std::uint64_t hi = next();
  const std::uint64_t lo = next();
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(hi >> (56 - 8 * i));
    bytes[8 + i] = static_cast<unsigned char>(lo >> (56 - 8 * i));
  }
  // Byte 6 gets high nibble 4 and byte 8 gets top bits 10, so the third group always starts with
  // '4' and the fourth with 8, 9, a or b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // The hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12, that is 32 hex digits
    // plus 4 hyphens, matching the reserved 36.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

std::string TextSource::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::int64_t ns = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  // If two readings both give 1000 ns, the second becomes 1001; a clock that steps backward keeps
  // counting on from the last value.
  if (ns <= last_ns_) ns = last_ns_ + 1;
  last_ns_ = ns;
  // The seconds come from the adjusted ns, so the civil time and the nine-digit fraction always
  // agree after a nudge.
  const time_t seconds = static_cast<time_t>(ns / 1'000'000'000);
  tm civil{};
  gmtime_r(&seconds, &civil);
  char buffer[48];
  const int size = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%09lld+00:00",
                                 civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday,
                                 civil.tm_hour, civil.tm_min, civil.tm_sec,
                                 static_cast<long long>(ns % 1'000'000'000));
  return std::string(buffer, static_cast<std::size_t>(size));
}

}  // namespace vostrel::bench
