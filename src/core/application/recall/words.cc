/*
 * Splits recall text into distinct words, in order of first appearance. A word is a run of ASCII
 * letters and digits plus any byte at or above 0x80, so multibyte UTF-8 characters stay whole;
 * every other ASCII byte separates words.
 */
#include "core/application/recall/words.h"

#include <algorithm>

namespace vostrel {

namespace {

bool is_word_byte(unsigned char byte) {
  if (byte >= 0x80) return true;
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
         (byte >= 'A' && byte <= 'Z');
}

}  // namespace

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    if (i == start) continue;
    std::string word(text.substr(start, i - start));
    // Repeats are dropped: "cat cat dog" gives cat, dog.
    if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
  }
  return words;
}

}  // namespace vostrel
