#include "diskimage/lookup.hpp"

#include <string>
#include <vector>

#include "common/text.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/handles.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"
#include "diskimage/patterns.hpp"
#include "diskimage/status.hpp"
#include "host/files.hpp"

namespace vesparo {
namespace {

constexpr std::uint8_t coPcSearchMask = host::attrReadOnly | host::attrHidden | host::attrSystem |
                                        host::attrDirectory | host::attrArchive;
constexpr std::size_t coBytesPerBlock = 254;
constexpr std::size_t coListingLine = 80;

// What one search shares with FindFile.
struct Search {
    int H;
    TEmuDevice& device;
    std::uint8_t wanted;  // W: the wanted type with bits 5 and 6 cleared
    int k = -1;           // temporary handle of the image walk
    std::string foundName;
};

bool typeFitsWalk(std::uint8_t t, std::uint8_t W) { return (t & ftCompareMask) == (t & W) || t == ftAny; }
bool typeFitsFile(std::uint8_t t, std::uint8_t W) { return (t & ftCompareMask) == (t & W); }

void subFind(Search& search, std::uint8_t bDrvN) {
    TEmuDrive& drive = search.device.Drv[bDrvN];
    if (!drive.InUse) return;
    TDriveHandle& handle = lib.DriveHandles[search.H];
    handle.hbDrvNo = bDrvN;
    lib.DriveHandles[search.k] = handle;
    const TDriveHandle& walker = lib.DriveHandles[search.k];
    FindFirstDxx(search.k);
    do {
        FindNextDxx(search.k);
        if (drive.DiskStatus == dsNothingPending &&
            ImageEntryMatches(walker.hFilename, walker.hFiletype, handle.hFilename, search.wanted)) {
            handle.hFilename = walker.hFilename.view();
            drive.DiskStatus = dsFileFound;
        }
    } while (drive.DiskStatus == dsNothingPending);
}

struct DosNaming {
    std::string_view extension;
    std::uint8_t type;
};

constexpr DosNaming dosNaming[] = {
    {".DEL", ftDEL}, {".SEQ", ftSEQ}, {".PRG", ftPRG}, {".USR", ftUSR}, {".REL", ftREL},
};

// The type a DOS file stands for, by its extension (from the first dot, ignoring case).
std::uint8_t typeOfDosName(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string extension = dot == std::string_view::npos ? std::string() : upper(name.substr(dot));
    for (const DosNaming& row : dosNaming)
        if (extension == row.extension) return row.type;
    return ftDIR;
}

// What a DOS entry offers to a search: a subdirectory, or a file whose extension
// names no type, is a DIR under its whole name; a typed file offers its name before
// the dot.
struct DosOffer {
    std::uint8_t type;
    std::string name;
};

DosOffer offerOf(const host::DirEntry& entry) {
    if ((entry.attributes & host::attrDirectory) != 0) return {ftDIR, entry.name};
    const std::uint8_t type = typeOfDosName(entry.name);
    if (type == ftDIR) return {ftDIR, entry.name};
    return {type, entry.name.substr(0, entry.name.find('.'))};
}

// Examines one DOS file: the handle's type, size and record length become the file's,
// and the result is the name it offers to the pattern.
std::string examineDosFile(TDriveHandle& handle, const std::string& directory, const host::DirEntry& entry) {
    DosOffer offer = offerOf(entry);
    std::uint8_t type = offer.type;
    if ((entry.attributes & host::attrReadOnly) != 0) type |= ftLocked;
    handle.hFiletype = type;
    const std::uint64_t blocks = entry.size / coBytesPerBlock + 1;
    handle.hBlockSize = static_cast<std::uint16_t>(std::min<std::uint64_t>(blocks, 0xFFFF));
    handle.hRecLen = 0;
    if (offer.type == ftREL) {
        // The record length is the file's first byte; an empty file has none.
        host::File file = host::File::open(host::joinPath(directory, entry.name), host::Access::Read);
        std::uint8_t first = 0;
        if (file.isOpen() && file.readAt(0, &first, 1) == 1) handle.hRecLen = first;
    }
    return std::move(offer.name);
}

// PC directory: names and extensions are matched ignoring case, as DOS does.
void subFindPC(Search& search, std::uint8_t bDrvN) {
    if (!search.device.Drv[bDrvN].InUse) return;
    TEmuDrive& drive0 = search.device.Drv[0];
    TDriveHandle& handle = lib.DriveHandles[search.H];
    const std::string directory = drive0.sDirPath.str();
    const std::string pattern = upper(handle.hFilename.view());
    std::vector<host::DirEntry> entries;
    host::findFiles(directory, "*.*", coPcSearchMask, entries);
    for (const host::DirEntry& entry : entries) {
        if ((entry.attributes & host::attrDirectory) != 0) {
            if (entry.name == "." || entry.name == "..") continue;
            handle.hFiletype = ftDIR;
            handle.hBlockSize = 1;
            if (WildcardMatch(upper(entry.name), pattern) && (ftDIR & search.wanted) == ftDIR) {
                search.foundName = entry.name;
                drive0.DiskStatus = dsFileFound;
                return;
            }
            continue;
        }
        const std::string offered = examineDosFile(handle, directory, entry);
        if (WildcardMatch(upper(offered), pattern) && typeFitsFile(handle.hFiletype, search.wanted)) {
            search.foundName = offered;
            drive0.DiskStatus = dsFileFound;
            return;
        }
    }
}

// The listing's lines as a text file reads them: each cut to 80 characters.
std::vector<std::string> listingLines(const std::string& path) {
    std::vector<std::string> lines;
    host::File file = host::File::open(path, host::Access::Read);
    std::string text;
    char chunk[4096];
    for (std::uint64_t at = 0;;) {
        const std::size_t got = file.readAt(at, chunk, sizeof chunk);
        if (got == 0) break;
        text.append(chunk, got);
        at += got;
    }
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line.resize(std::min(line.size(), coListingLine));
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string column(const std::string& line, std::size_t first, std::size_t width) {
    return first - 1 < line.size() ? line.substr(first - 1, width) : std::string();
}

void subFindCBM(Search& search, std::uint8_t bDrvN) {
    if (!search.device.Drv[bDrvN].InUse) return;
    TEmuDrive& drive0 = search.device.Drv[0];
    const std::string path = host::joinPath(drive0.sDirPath.view(), stCBMdir);
    if (!host::exists(path)) {
        DriveMsg(search.H, stFileNotFound, 0, 1);
        return;
    }
    const TDriveHandle& handle = lib.DriveHandles[search.H];
    for (const std::string& line : listingLines(path)) {
        const std::string name = Short(column(line, 42, 16));
        const std::string typeText = column(line, 59, 4);
        if (WildcardMatch(name, handle.hFilename) && Txt2FType(typeText) == search.wanted) {
            search.foundName = name;
            drive0.DiskStatus = dsFileFound;
            return;
        }
    }
}

bool anyDriveFound(const TEmuDevice& device) {
    return device.Drv[0].DiskStatus == dsFileFound || device.Drv[1].DiskStatus == dsFileFound;
}

void clearStatus(TEmuDevice& device) {
    device.Drv[0].DiskStatus = dsNothingPending;
    device.Drv[1].DiskStatus = dsNothingPending;
}

}  // namespace

LookupOutcome lookUpFile(int H) {
    TDriveHandle& handle = lib.DriveHandles[H];
    Search search{H, *lib.Device[handle.hbDevNo], static_cast<std::uint8_t>(handle.hFiletype & ftCompareMask), -1, {}};
    TEmuDevice& device = search.device;
    clearStatus(device);
    if (handle.hFilename.empty()) return LookupOutcome::notFound;

    const TEmutype kind = device.FStype;
    if (kindInfo(kind).isPcDirectory) {
        const auto subSearch = kind == EmuPC ? subFindPC : subFindCBM;
        if ((handle.hDrvNum & 1) != 0) subSearch(search, 0);
        if ((handle.hDrvNum & 2) != 0 && device.Drv[0].DiskStatus != dsFileFound) subSearch(search, 1);
        if (!anyDriveFound(device)) return LookupOutcome::notFound;
        // The hit's name: a listing's name column, or a DOS file's name before the dot.
        handle.hFilename = search.foundName;
        handle.hOffset = 2;
        handle.hPosition = 0;
        clearStatus(device);
        return LookupOutcome::found;
    }

    search.k = AssignHandle(H, "xxx");
    if (search.k < 0) return LookupOutcome::noHandle;
    if ((handle.hDrvNum & 1) != 0) subFind(search, 0);
    if ((handle.hDrvNum & 2) != 0 && device.Drv[0].DiskStatus != dsFileFound) subFind(search, 1);
    const bool found = anyDriveFound(device);
    if (found) {
        handle = lib.DriveHandles[search.k];
        handle.hOffset = 2;
        handle.hPosition = 0;
        clearStatus(device);
    }
    CloseHandle(search.k);
    return found ? LookupOutcome::found : LookupOutcome::notFound;
}

bool FindFile(int H) { return lookUpFile(H) == LookupOutcome::found; }

bool ImageEntryMatches(std::string_view name, std::uint8_t type, std::string_view pattern, std::uint8_t wanted) {
    return WildcardMatch(name, pattern) && typeFitsWalk(type, static_cast<std::uint8_t>(wanted & ftCompareMask));
}

std::string DosFileName(int H) {
    const TDriveHandle& handle = lib.DriveHandles[H];
    const auto type = static_cast<std::uint8_t>(handle.hFiletype & ~ftLocked);
    std::vector<host::DirEntry> entries;
    host::findFiles(DriveOf(H).sDirPath.view(), "*.*", coPcSearchMask, entries);
    for (const host::DirEntry& entry : entries) {
        if (entry.name == "." || entry.name == "..") continue;
        const DosOffer offer = offerOf(entry);
        if (offer.type == type && offer.name == handle.hFilename.view()) return entry.name;
    }
    // The file has gone since the hit: the name it had, so that a deletion reports it missing.
    for (const DosNaming& row : dosNaming)
        if (row.type == type) return handle.hFilename.str() + std::string(row.extension);
    return handle.hFilename.str();
}

}  // namespace vesparo
