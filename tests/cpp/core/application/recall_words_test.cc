#include "core/application/recall/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vostrel {
namespace {

TEST(RecallWords, SplitsOnSpacesAndAsciiPunctuationKeepingOtherBytes) {
  const struct {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"home city", {"home", "city"}},
      {"  Zürich,  Genève!", {"Zürich", "Genève"}},
      {"NEAR(", {"NEAR"}},
      {"a OR", {"a", "OR"}},
      {"\"quoted\" *star* col:umn", {"quoted", "star", "col", "umn"}},
      {"x-ray x ray", {"x", "ray"}},  // each word once
      {"*", {}},
      {"^-+:()\"'", {}},
      {"", {}},
      {"«»", {"«»"}},  // not ASCII: left for the index, which finds no word in it
  };
  for (const auto& c : cases) EXPECT_EQ(words_of(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace vostrel
