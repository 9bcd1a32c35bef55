// write, extract, rename, label and validate: files into and out of an image, names
// and the label changed, the map checked against the files' chains. Every change is
// made on a copy of the image that replaces it once complete.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "diskimage/addentry.hpp"
#include "diskimage/bam.hpp"
#include "diskimage/chains.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/lookup.hpp"
#include "diskimage/patterns.hpp"
#include "diskimage/sectors.hpp"
#include "diskimage/status.hpp"
#include "diskimage/validate.hpp"
#include "tools/image/commands.hpp"
#include "tools/image/entries.hpp"
#include "tools/image/image_copy.hpp"
#include "tools/image/names.hpp"
#include "tools/image/session.hpp"

namespace vesparo::image {
namespace {

constexpr std::size_t maxName = 16;
constexpr std::size_t idOffsetInLabel = 18;  // the disk ID follows the name and two $A0

std::string shownName(std::string_view name) { return "\"" + screenText(name) + "\""; }
std::string place(const BlockPlace& p) { return std::to_string(p.track) + "/" + std::to_string(p.sector); }
std::string blocksText(std::size_t n) { return std::to_string(n) + (n == 1 ? " block" : " blocks"); }

int failed(const std::string& message) {
    std::cerr << "vesparo-image: " << message << "\n";
    return exitDriveStatus;
}

// Puts the copy in the image's place; the result of the command.
int replaceImage(ImageCopy& copy) { return copy.replaceImage() ? exitDone : failed(copy.error()); }

// An entry's slot, as a lookup hit or AddDirEntry leaves the handle.
struct EntrySpot {
    std::uint8_t dirTrack, dirSector, slot;
};

EntrySpot spotOf(const TDriveHandle& handle) { return {handle.hdTrack, handle.hdSector, handle.hSlot}; }

void placeHandle(std::uint8_t h, const EntrySpot& spot) {
    TDriveHandle& handle = lib.DriveHandles[h];
    handle.hdTrack = spot.dirTrack;
    handle.hdSector = spot.dirSector;
    handle.hSlot = spot.slot;
}

TDirEntryDxx entryAt(std::uint8_t h, const EntrySpot& spot) {
    placeHandle(h, spot);
    TDirEntryDxx entry{};
    GetDirEntry(h, entry);
    return entry;
}

void putEntryAt(std::uint8_t h, const EntrySpot& spot, const TDirEntryDxx& entry) {
    placeHandle(h, spot);
    PutDirEntry(h, entry);
}

// ---- write ----------------------------------------------------------------

struct WriteOptions {
    std::string path, kindName, file, name, type;
    bool replace = false;
};

// The type a PC file's ending names: ".prg", ".seq", ".usr" in any case; 0 for none.
std::uint8_t typeOfEnding(const std::string& base) {
    if (base.size() <= 4 || base[base.size() - 4] != '.') return 0;
    const std::string ending = upper(base.substr(base.size() - 3));
    for (const std::uint8_t type : {ftPRG, ftSEQ, ftUSR})
        if (ending == typeText(type)) return type;
    return 0;
}

std::uint8_t typeToWrite(const std::string& text, std::uint8_t fallback) {
    if (text.empty()) return fallback;
    const std::uint8_t type = Txt2FType(text);
    if (type == ftREL)
        usageError("REL files cannot be written: their records need side sectors, which this tool does not build");
    if (type != ftPRG && type != ftSEQ && type != ftUSR) usageError("--type is PRG, SEQ or USR, not '" + text + "'");
    return type;
}

// A regular file's bytes; false with the reason in `error`.
bool readPcFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) {
        error = code ? code.message() : std::string("not a regular file");
        return false;
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    error = std::strerror(errno);
    if (!in) return false;
    bytes.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())));
}

int write(const WriteOptions& o) {
    const KindInfo& kind = imageKind(o.path, o.kindName);
    const std::string base = o.file.substr(o.file.rfind('/') + 1);
    const std::uint8_t endingType = typeOfEnding(base);
    const std::string typed = !o.name.empty() ? o.name : endingType != 0 ? base.substr(0, base.size() - 4) : base;
    const std::string name = fileName(typed);
    const std::uint8_t type = typeToWrite(o.type, endingType != 0 ? endingType : ftPRG);
    std::vector<std::uint8_t> data;
    std::string error;
    if (!readPcFile(o.file, data, error)) return failed("cannot read '" + o.file + "': " + error);

    ImageCopy copy(o.path, kind);
    if (!copy.ok()) return refuseCopy(copy);
    std::size_t blocks = 0;
    int free = 0;
    {
        ImageSession session(copy.path(), kind);
        if (!session.mount()) return session.reportStatus();
        if (const int refused = refuseBrokenDirectory(session); refused != exitDone) return refused;
        const std::uint8_t h = session.handle();
        TDriveHandle& handle = lib.DriveHandles[h];
        handle.hFilename = name;
        handle.hFiletype = type;
        handle.hDrvNum = 1;
        handle.hReplace = o.replace;
        if (!AddDirEntry(h)) {
            if (session.drive().DiskStatus == dsNoDirSector) DriveMsg(h, stDiskFull, 0, 0);
            const bool exists = session.drive().DiskStatus == dsFileExists;
            session.reportStatus();
            if (exists && !o.replace) std::cerr << "Use --replace to put the new file in its place.\n";
            if (exists && o.replace) std::cerr << "The existing file has another type: scratch it first.\n";
            return exitDriveStatus;
        }
        const EntrySpot spot = spotOf(handle);
        if (static_cast<std::size_t>(session.blocksFree()) < BlocksForBytes(data.size())) {
            DriveMsg(h, stDiskFull, 0, 0);
            return session.reportStatus();
        }
        BlockPlace first{};
        if (!WriteChain(h, data, first, blocks) || session.statusReported()) return session.reportStatus();
        TDirEntryDxx entry = entryAt(h, spot);
        entry.Track_1 = first.track;
        entry.Sector_1 = first.sector;
        entry.Lo_Size = static_cast<std::uint8_t>(blocks & 0xFF);
        entry.Hi_Size = static_cast<std::uint8_t>(blocks >> 8);
        putEntryAt(h, spot, entry);
        free = session.blocksFree();
        if (session.statusReported()) return session.reportStatus();
    }
    if (const int result = replaceImage(copy); result != exitDone) return result;
    std::cout << "Wrote " << shownName(name) << " " << typeText(type) << ", " << blocksText(blocks) << " ("
              << data.size() << " bytes), " << free << " blocks free\n";
    return exitDone;
}

// ---- extract --------------------------------------------------------------

struct ExtractOptions {
    std::string path, kindName, pattern, type, out;
    bool force = false;
    bool first = false;
};

std::string extensionOf(std::uint8_t type) {
    static constexpr std::string_view endings[] = {".del", ".seq", ".prg", ".usr", ".rel", ".dir", ".dir", ".bin"};
    return std::string(endings[type & ftKindBits]);
}

std::string damageText(const ChainRead& chain) {
    switch (chain.damage) {
        case ChainDamage::loops: return "its chain loops back to block " + place(chain.badLink);
        case ChainDamage::leavesDisk: return "its chain links to " + place(chain.badLink) + ", which the disk lacks";
        case ChainDamage::unreadable: return "its block " + place(chain.badLink) + " cannot be read";
        case ChainDamage::none: break;
    }
    return {};
}

bool writePcFile(const std::string& path, const std::vector<std::uint8_t>& bytes, bool force, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL), 0666);
    if (fd < 0) {
        error = errno == EEXIST ? "'" + path + "' exists; use --force to replace it"
                                : "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    const bool closed = ::close(fd) == 0;
    if (done != bytes.size() || !closed) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

// The PC file names of the entries, in directory order. An entry whose name an earlier
// one took is named as a listing names a twin: its end replaced by ~1, ~2 ... (the
// lowest number whose name no other entry has), so no file is written twice.
std::vector<std::string> extractNames(const std::vector<TDriveHandle>& hits) {
    std::set<std::string> listed;
    for (const TDriveHandle& hit : hits) listed.insert(pcFileName(hit.hFilename.view(), extensionOf(hit.hFiletype)));
    std::set<std::string> taken;
    std::vector<std::string> names;
    for (const TDriveHandle& hit : hits) {
        const std::string_view name = hit.hFilename.view();
        const std::string extension = extensionOf(hit.hFiletype);
        std::string file = pcFileName(name, extension);
        for (int n = 1; taken.count(file) != 0; ++n) {
            const std::string suffix = "~" + std::to_string(n);
            const std::string twin = pcFileName(std::string(name.substr(0, maxName - suffix.size())) + suffix, extension);
            if (listed.count(twin) == 0) file = twin;
        }
        taken.insert(file);
        names.push_back(file);
    }
    return names;
}

bool writeOutput(const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::cout.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    if (std::cout) return true;
    error = "cannot write to standard output";
    return false;
}

int extract(const ExtractOptions& o) {
    const std::string pattern = namePattern(o.pattern);
    const std::uint8_t type = wantedType(o.type, true, ftAny);
    ImageSession session(o.path, imageKind(o.path, o.kindName));
    if (!session.mount()) return session.reportStatus();
    std::vector<TDriveHandle> hits = matchingEntries(session, pattern, type);
    if (hits.empty()) {
        if (session.statusReported()) return session.reportStatus();
        failed("no file matches \"" + o.pattern + "\"");
        warnBrokenDirectory(session);
        return exitDriveStatus;
    }
    if (o.first) hits.resize(1);
    if (hits.size() > 1 && !o.out.empty())
        usageError(std::to_string(hits.size()) + " files match and --out names one file; add --first");
    const std::vector<std::string> targets = extractNames(hits);
    int result = exitDone;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const TDriveHandle& hit = hits[i];
        const std::string name = hit.hFilename.str();
        const ChainRead chain = ReadChain(session.handle(), hit.hTrack, hit.hSector);
        std::size_t blocks = chain.blocks.size();
        if ((hit.hFiletype & ftKindBits) == ftKindREL)
            blocks += ReadChain(session.handle(), hit.hsTrack, hit.hsSector).blocks.size();
        // "-": the bytes go to standard output, and the report with the errors.
        const bool toOutput = o.out == "-";
        const std::string& target = o.out.empty() ? targets[i] : toOutput ? std::string("standard output") : o.out;
        std::string error;
        if (toOutput ? !writeOutput(chain.data, error) : !writePcFile(target, chain.data, o.force, error)) {
            result = failed(error);
            continue;
        }
        (toOutput ? std::cerr : std::cout) << "Extracted " << shownName(name) << " " << typeText(hit.hFiletype) << ", "
                                           << blocksText(blocks) << " (" << chain.data.size() << " bytes) to "
                                           << target << "\n";
        if (chain.damage != ChainDamage::none)
            result = failed(shownName(name) + " is damaged: " + damageText(chain) + "; " + target +
                            " holds what was read before");
        else if (blocks != hit.hBlockSize)
            result = failed(shownName(name) + " lists " + blocksText(hit.hBlockSize) + " but its chain holds " +
                            blocksText(blocks));
    }
    return warnBrokenDirectory(session) != exitDone ? exitDriveStatus : result;
}

// ---- rename ---------------------------------------------------------------

struct RenameOptions {
    std::string path, kindName, oldName, newName;
};

int rename(const RenameOptions& o) {
    const KindInfo& kind = imageKind(o.path, o.kindName);
    const std::string pattern = namePattern(o.oldName);
    const std::string name = fileName(o.newName);
    ImageCopy copy(o.path, kind);
    if (!copy.ok()) return refuseCopy(copy);
    std::string oldName;
    {
        ImageSession session(copy.path(), kind);
        if (!session.mount()) return session.reportStatus();
        if (const int refused = refuseBrokenDirectory(session); refused != exitDone) return refused;
        const std::uint8_t h = session.handle();
        TDriveHandle& handle = lib.DriveHandles[h];
        handle.hFilename = pattern;
        handle.hFiletype = ftAny;
        handle.hDrvNum = 1;
        if (!FindFile(h)) {
            if (session.statusReported()) return session.reportStatus();
            return failed("no file matches \"" + o.oldName + "\"");
        }
        const EntrySpot spot = spotOf(handle);
        oldName = handle.hFilename.str();
        handle.hFilename = name;
        handle.hFiletype = ftAny;
        if (FindFile(h)) {
            DriveMsg(h, stFileExists, 0, 0);
            return session.reportStatus();
        }
        TDirEntryDxx entry = entryAt(h, spot);
        std::memset(entry.FName, coShiftedSpace, sizeof entry.FName);
        std::memcpy(entry.FName, name.data(), name.size());
        putEntryAt(h, spot, entry);
        if (session.statusReported()) return session.reportStatus();
    }
    if (const int result = replaceImage(copy); result != exitDone) return result;
    std::cout << "Renamed " << shownName(oldName) << " to " << shownName(name) << "\n";
    return exitDone;
}

// ---- label ----------------------------------------------------------------

struct LabelOptions {
    std::string path, kindName, label, id;
};

// Map sectors that begin with a copy of the disk ID (bytes 4 and 5) get the new one.
bool copyIdToMapSectors(std::uint8_t h, const std::string& id) {
    const KindInfo& kind = KindOf(h);
    if (kind.blank == nullptr || kind.blank->mapHead != MapHead::dosType) return true;
    std::set<std::pair<int, int>> sectors;
    for (int t = 1; t <= MaxTracks(h); ++t) {
        MapSpot spot{};
        if (locateInMap(kind, DriveOf(h).dTrack, MaxTracks(h), t, 0, spot))
            sectors.insert({spot.bit.Track, spot.bit.Sector});
    }
    for (const auto& [t, s] : sectors) {
        const auto track = static_cast<std::uint8_t>(t);
        const auto sector = static_cast<std::uint8_t>(s);
        ReadSector(h, track, sector);
        if (!bufferHolds(h, track, sector)) return false;
        std::copy(id.begin(), id.end(), DriveOf(h).dDatablock.begin() + 4);
        WriteSector(h, track, sector);
        if (!bufferHolds(h, track, sector)) return false;
    }
    return true;
}

int label(const LabelOptions& o) {
    const KindInfo& kind = imageKind(o.path, o.kindName);
    const std::string text = diskLabel(o.label);
    std::optional<std::string> id;
    if (!o.id.empty()) {
        id = diskBytes(o.id, "the ID");
        if (id->size() != 2) usageError("a disk ID has two characters: '" + o.id + "'");
        if (kind.blank == nullptr || kind.blank->idFieldSize < 5)
            usageError("a " + std::string(kind.name) + " disk keeps no disk ID in its header");
    }
    ImageCopy copy(o.path, kind);
    if (!copy.ok()) return refuseCopy(copy);
    {
        ImageSession session(copy.path(), kind);
        if (!session.mount()) return session.reportStatus();
        if (const int refused = refuseBrokenDirectory(session); refused != exitDone) return refused;
        const std::uint8_t h = session.handle();
        ReadSector(h, InfoTrack(h), 0);
        if (session.statusReported()) return session.reportStatus();
        Block256& header = session.drive().dDatablock;
        const std::size_t at = kind.labelOffset;
        std::fill_n(header.begin() + static_cast<std::ptrdiff_t>(at), maxName, coShiftedSpace);
        std::copy(text.begin(), text.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
        if (id) std::copy(id->begin(), id->end(), header.begin() + static_cast<std::ptrdiff_t>(at + idOffsetInLabel));
        WriteSector(h, InfoTrack(h), 0);
        if (session.statusReported()) return session.reportStatus();
        if (id && !copyIdToMapSectors(h, *id)) return session.reportStatus();
    }
    if (const int result = replaceImage(copy); result != exitDone) return result;
    std::cout << "Labelled " << shownName(text) << (id ? " " + screenText(*id) : "") << "\n";
    return exitDone;
}

// ---- validate -------------------------------------------------------------

struct ValidateOptions {
    std::string path, kindName;
    bool fix = false;
};

std::string problemText(const Problem& p) {
    const std::string file = shownName(p.file);
    switch (p.finding) {
        case Finding::crossLinked:
            return "block " + place(p.place) + " of " + file + " is also in " +
                   (p.otherFile.empty() ? std::string("a system sector") : shownName(p.otherFile));
        case Finding::fileBlockFree: return "block " + place(p.place) + " of " + file + " is marked free";
        case Finding::lostBlock: return "block " + place(p.place) + " is marked in use, but no file holds it";
        case Finding::systemBlockFree:
            return "block " + place(p.place) + " of the header, map or directory is marked free";
        case Finding::chainLoops: return "the chain of " + file + " loops back to block " + place(p.place);
        case Finding::chainLeavesDisk:
            return "the chain of " + file + " links to " + place(p.place) + ", which the disk lacks";
        case Finding::chainUnreadable: return "block " + place(p.place) + " of " + file + " cannot be read";
        case Finding::wrongBlockCount:
            return file + " lists " + blocksText(static_cast<std::size_t>(p.found)) + ", its chain holds " +
                   std::to_string(p.expected);
        case Finding::wrongFreeCount:
            return "track " + std::to_string(p.place.track) + " counts " + std::to_string(p.found) +
                   " free, its bitmap " + std::to_string(p.expected);
        case Finding::directoryBroken: return "the directory is broken: " + dirChainText(p.directory);
    }
    return {};
}

void printProblems(const std::vector<Problem>& problems) {
    for (const Problem& p : problems) std::cout << problemText(p) << "\n";
}

int validate(const ValidateOptions& o) {
    const KindInfo& kind = imageKind(o.path, o.kindName);
    std::optional<ImageCopy> copy;
    if (o.fix) {
        copy.emplace(o.path, kind);
        if (!copy->ok()) return refuseCopy(*copy);
    }
    std::vector<Problem> remaining;
    {
        ImageSession session(o.fix ? copy->path() : o.path, kind);
        if (!session.mount()) return session.reportStatus();
        const std::uint8_t h = session.handle();
        const std::vector<Problem> problems = ValidateDxx(h);
        if (session.statusReported()) return session.reportStatus();
        printProblems(problems);
        if (problems.empty()) {
            std::cout << "No problems, " << session.blocksFree() << " blocks free.\n";
            return exitDone;
        }
        if (!o.fix) {
            std::cout << problems.size() << (problems.size() == 1 ? " problem" : " problems") << ".\n";
            return exitDriveStatus;
        }
        // Entries beyond the break are not seen: a map rebuilt without them frees their blocks.
        const auto broken = [](const Problem& p) { return p.finding == Finding::directoryBroken; };
        if (const auto it = std::find_if(problems.begin(), problems.end(), broken); it != problems.end()) {
            std::cerr << "vesparo-image: the directory is broken: " << dirChainText(it->directory)
                      << "; the map is not rebuilt, since the files beyond the break would lose their blocks. "
                         "The image is left as it was.\n";
            return exitDriveStatus;
        }
        if (!RebuildMap(h) || session.statusReported()) return session.reportStatus();
        remaining = ValidateDxx(h);
        std::cout << "Map rebuilt from the files' chains, " << session.blocksFree() << " blocks free.\n";
    }
    if (const int result = replaceImage(*copy); result != exitDone) return result;
    if (remaining.empty()) return exitDone;
    std::cout << "Left for the user (the fix changes no file's data):\n";
    printProblems(remaining);
    return exitDriveStatus;
}

}  // namespace

void addTransferCommands(CLI::App& app) {
    auto writeOptions = std::make_shared<WriteOptions>();
    CLI::App* writeCommand = app.add_subcommand("write", "Put a PC file into the image as a new file");
    addImageArguments(*writeCommand, writeOptions->path, writeOptions->kindName);
    writeCommand->add_option("FILE", writeOptions->file, "The PC file")->required();
    writeCommand->add_option("--name", writeOptions->name,
                             "Name on the disk; default FILE's name without folder and .prg/.seq/.usr");
    writeCommand->add_option("--type", writeOptions->type, "PRG, SEQ or USR; default from FILE's ending, else PRG");
    writeCommand->add_flag("--replace", writeOptions->replace, "Replace an existing file of the name and type");
    writeCommand->callback([writeOptions] { finish(write(*writeOptions)); });

    auto extractOptions = std::make_shared<ExtractOptions>();
    CLI::App* extractCommand = app.add_subcommand("extract", "Copy the files matching a pattern out of the image");
    addImageArguments(*extractCommand, extractOptions->path, extractOptions->kindName);
    extractCommand->add_option("PATTERN", extractOptions->pattern, "File name; '*' any run of characters, '?' any one")
        ->required();
    extractCommand->add_option("--out", extractOptions->out,
                               "PC file, '-' for standard output; default the name in lower case with .prg, "
                               ".seq, .usr, .rel or .del");
    extractCommand->add_option("--type", extractOptions->type, "File type, or any");
    extractCommand->add_flag("--force", extractOptions->force, "Replace an existing PC file");
    extractCommand->add_flag("--first", extractOptions->first, "Only the first file that matches");
    extractCommand->callback([extractOptions] { finish(extract(*extractOptions)); });

    auto renameOptions = std::make_shared<RenameOptions>();
    CLI::App* renameCommand = app.add_subcommand("rename", "Give a file a new name");
    addImageArguments(*renameCommand, renameOptions->path, renameOptions->kindName);
    renameCommand->add_option("OLD", renameOptions->oldName, "The file's name (a pattern: the first match)")
        ->required();
    renameCommand->add_option("NEW", renameOptions->newName, "The new name; no file may have it")->required();
    renameCommand->callback([renameOptions] { finish(rename(*renameOptions)); });

    auto labelOptions = std::make_shared<LabelOptions>();
    CLI::App* labelCommand = app.add_subcommand("label", "Give the disk a new name, and ID");
    addImageArguments(*labelCommand, labelOptions->path, labelOptions->kindName);
    labelCommand->add_option("TEXT", labelOptions->label, "Disk name, at most 16 characters")->required();
    labelCommand->add_option("--id", labelOptions->id, "Disk ID, two characters");
    labelCommand->callback([labelOptions] { finish(label(*labelOptions)); });

    auto validateOptions = std::make_shared<ValidateOptions>();
    CLI::App* validateCommand = app.add_subcommand("validate", "Check the files' chains against the map");
    addImageArguments(*validateCommand, validateOptions->path, validateOptions->kindName);
    validateCommand->add_flag("--fix", validateOptions->fix, "Rebuild the map from the files' chains");
    validateCommand->callback([validateOptions] { finish(validate(*validateOptions)); });
}

}  // namespace vesparo::image
