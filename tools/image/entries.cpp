#include "tools/image/entries.hpp"

#include "common/text.hpp"
#include "diskimage/patterns.hpp"
#include "tools/image/tool.hpp"

namespace vesparo::image {

std::string typeText(std::uint8_t type) { return Short(FType2txt(type)); }

std::uint8_t wantedType(const std::string& text, bool anyAllowed, std::uint8_t fallback) {
    if (text.empty()) return fallback;
    if (anyAllowed && upper(text) == "ANY") return ftAny;
    const std::uint8_t type = Txt2FType(text);
    if (type == 0)
        usageError("unknown type '" + text + "'; the types are " + typeHelp + (anyAllowed ? ", or any" : ""));
    return type;
}

}  // namespace vesparo::image
