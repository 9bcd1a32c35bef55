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

}  // namespace vesparo
