#include "tools/image/entries.hpp"

#include <iostream>

#include "common/text.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/lookup.hpp"
#include "diskimage/patterns.hpp"

namespace vesparo::image {

std::string typeText(std::uint8_t type) { return Short(FType2txt(type)); }

namespace {

// True when the entry is a file of the type asked for: the same kind of file, and
// locked where a locked type was asked for. The lookup's looser rule (every bit of
// the entry's type in the mask) serves finding a file, not choosing what to delete.
bool isOfType(std::uint8_t entryType, std::uint8_t wanted) {
    if (wanted == ftAny) return true;
    if ((entryType & ftKindBits) != (wanted & ftKindBits)) return false;
    return (wanted & ftLocked) == 0 || (entryType & ftLocked) != 0;
}

}  // namespace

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
        if (!ImageEntryMatches(walker.hFilename, walker.hFiletype, pattern, ftAny) ||
            !isOfType(walker.hFiletype, type))
            continue;
        TDriveHandle hit = walker;
        hit.hOffset = 2;
        hit.hPosition = 0;
        hits.push_back(hit);
    }
    session.drive().DiskStatus = dsNothingPending;
    return hits;
}

namespace {

std::string placeText(std::uint8_t track, std::uint8_t sector) {
    return std::to_string(track) + "/" + std::to_string(sector);
}

// Says where the chain breaks, and for an unreadable sector the read error.
bool reportBrokenDirectory(ImageSession& session, const char* consequence) {
    const DirChainCheck check = CheckDirChain(session.handle());
    if (check.sound()) return false;
    std::cerr << "vesparo-image: the directory is broken: " << dirChainText(check) << "; " << consequence << "\n";
    if (check.fault == DirChainFault::unreadable && session.statusReported()) session.reportStatus();
    return true;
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

int refuseBrokenDirectory(ImageSession& session) {
    return reportBrokenDirectory(session, "the files beyond it would be lost, so the image is left as it was")
               ? exitDriveStatus
               : exitDone;
}

int warnBrokenDirectory(ImageSession& session) {
    return reportBrokenDirectory(session, "what is shown ends there") ? exitDriveStatus : exitDone;
}

}  // namespace vesparo::image
