#pragma once
// What the file commands share about entries: a type's text and the type a --type
// option names. Usage errors exit 2.
#include <cstdint>
#include <string>

#include "diskimage/direntry.hpp"

namespace vesparo::image {

inline constexpr const char* typeHelp = "DEL, SEQ, PRG, USR, REL or DIR, with '<' for locked";

// "PRG", "*SEQ", "USR<" ...
std::string typeText(std::uint8_t type);
// The type byte a --type option names; `fallback` when it is empty, and "any" where
// any type will do.
std::uint8_t wantedType(const std::string& text, bool anyAllowed, std::uint8_t fallback);

// Where the directory chain breaks, naming its link: "its link in 18/1 points back to
// 18/1", "directory sector 18/4 cannot be read".
std::string dirChainText(const DirChainCheck& check);

}  // namespace vesparo::image
