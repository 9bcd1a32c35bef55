#pragma once
// The nearest valid word to a mistyped one, for the programs' usage errors.
#include <string>
#include <string_view>
#include <vector>

namespace vesparo {

// The candidate closest to `word` (fewest single-character edits, ignoring case),
// or empty when none is close enough to be what was meant: at most two edits, and
// fewer than half of the word's characters.
std::string nearestWord(std::string_view word, const std::vector<std::string>& candidates);

// "; did you mean 'X'?" for the nearest candidate, or empty when there is none.
std::string didYouMean(std::string_view word, const std::vector<std::string>& candidates);

// "unknown option --X; did you mean '--Y'?" for the first word of `words` that looks
// like a long option ("--name" or "--name=value") and is none of `options`; empty
// when every one is known.
std::string unknownOption(const std::vector<std::string>& words, const std::vector<std::string>& options);

}  // namespace vesparo
