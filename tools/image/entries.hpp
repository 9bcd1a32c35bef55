#pragma once
// What the file commands share about entries: a type's text, the type a --type
// option names, and the entries that match a pattern. Usage errors exit 2.
#include <cstdint>
#include <string>
#include <vector>

#include "diskimage/direntry.hpp"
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

// Where the directory chain breaks, naming its link: "its link in 18/1 points back to
// 18/1", "directory sector 18/4 cannot be read".
std::string dirChainText(const DirChainCheck& check);
// A command that changes the image checks its directory chain first: exitDone when
// it is sound, else exitDriveStatus after saying where it breaks (the entries beyond
// the break would be cut off or lose their blocks).
int refuseBrokenDirectory(ImageSession& session);
// A reading command ends with this: exitDone when the directory chain is sound, else
// exitDriveStatus after a warning that what it showed ends where the chain breaks.
int warnBrokenDirectory(ImageSession& session);

}  // namespace vesparo::image
