#pragma once
// What the file commands share about entries: a type's text, the type a --type
// option names, and the entries that match a pattern. Usage errors exit 2.
#include <cstdint>
#include <string>
#include <vector>

#include "diskimage/model.hpp"
#include "tools/image/session.hpp"

namespace vesparo::image {

inline constexpr const char* typeHelp = "DEL, SEQ, PRG, USR, REL or DIR, with '<' for locked";

// "PRG", "*SEQ", "USR<" ...
std::string typeText(std::uint8_t type);
// The type byte a --type option names; `fallback` when it is empty, and "any" where
// any type will do.
std::uint8_t wantedType(const std::string& text, bool anyAllowed, std::uint8_t fallback);
// Every entry of the mounted image that matches the pattern (disk bytes) and type, in
// directory order, each as a lookup hit leaves the handle.
std::vector<TDriveHandle> matchingEntries(ImageSession& session, const std::string& pattern, std::uint8_t type);

}  // namespace vesparo::image
