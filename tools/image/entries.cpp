#include "tools/image/entries.hpp"

#include "common/text.hpp"
#include "diskimage/patterns.hpp"
#include "tools/image/tool.hpp"

namespace vesparo::image {

std::string typeText(std::uint8_t type) { return Short(FType2txt(type)); }

namespace {

std::string placeText(std::uint8_t track, std::uint8_t sector) {
    return std::to_string(track) + "/" + std::to_string(sector);
}

}  // namespace

std::string dirChainText(const DirChainCheck& check) {
    const std::string from = placeText(check.fromTrack, check.fromSector);
    const std::string link = placeText(check.linkTrack, check.linkSector);
    switch (check.fault) {
        case DirChainFault::loops: return "its link in " + from + " points back to " + link;
        case DirChainFault::leavesDisk: return "its link in " + from + " points to " + link + ", which the disk lacks";
        case DirChainFault::systemBlock:
            return "its link in " + from + " points to " + link + ", the header or a map sector";
        case DirChainFault::unreadable: return "directory sector " + from + " cannot be read";
        case DirChainFault::none: break;
    }
    return {};
}

std::uint8_t wantedType(const std::string& text, bool anyAllowed, std::uint8_t fallback) {
    if (text.empty()) return fallback;
    if (anyAllowed && upper(text) == "ANY") return ftAny;
    const std::uint8_t type = Txt2FType(text);
    if (type == 0)
        usageError("unknown type '" + text + "'; the types are " + typeHelp + (anyAllowed ? ", or any" : ""));
    return type;
}

}  // namespace vesparo::image
