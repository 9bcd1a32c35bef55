#include "tools/image/entries.hpp"

#include "common/text.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/lookup.hpp"
#include "diskimage/patterns.hpp"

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

std::vector<TDriveHandle> matchingEntries(ImageSession& session, const std::string& pattern, std::uint8_t type) {
    const std::uint8_t h = session.handle();
    const TDriveHandle& walker = lib.DriveHandles[h];
    std::vector<TDriveHandle> hits;
    FindFirstDxx(h);
    for (FindNextDxx(h); session.drive().DiskStatus == dsNothingPending; FindNextDxx(h)) {
        if (!ImageEntryMatches(walker.hFilename, walker.hFiletype, pattern, type)) continue;
        TDriveHandle hit = walker;
        hit.hOffset = 2;
        hit.hPosition = 0;
        hits.push_back(hit);
    }
    session.drive().DiskStatus = dsNothingPending;
    return hits;
}

}  // namespace vesparo::image
