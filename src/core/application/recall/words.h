#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

// The words of a recall's text: the runs between ASCII spaces and ASCII
// punctuation, each once, in order of first appearance. Bytes past ASCII stay
// inside words (the index folds and splits them itself). Text of nothing but
// spaces, punctuation or operators of some query language has no words.
std::vector<std::string> words_of(std::string_view text);

}  // namespace vostrel
