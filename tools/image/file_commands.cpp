// dir, find, add and scratch: the files of an image through the library's directory
// walk, file lookup, adding of entries and scratching.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "diskimage/addentry.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/listing.hpp"
#include "diskimage/lookup.hpp"
#include "diskimage/patterns.hpp"
#include "diskimage/scratch.hpp"
#include "diskimage/status.hpp"
#include "tools/image/commands.hpp"
#include "tools/image/entries.hpp"
#include "tools/image/image_copy.hpp"
#include "tools/image/names.hpp"
#include "tools/image/session.hpp"

namespace vesparo::image {
namespace {

struct FileOptions {
    std::string path;
    std::string kindName;
    std::string name;
    std::string type;
    bool replace = false;
    bool force = false;
};

int dir(const FileOptions& o) {
    ImageSession session(o.path, imageKind(o.path, o.kindName));
    if (!session.mount()) return session.reportStatus();
    const std::string label = session.drive().BAMlabel.str();
    const std::string_view bytes(label);
    std::cout << ListingHeader(bytes.substr(0, 16), bytes.substr(18, 5)) << "\n";
    const std::uint8_t h = session.handle();
    const TDriveHandle& walker = lib.DriveHandles[h];
    FindFirstDxx(h);
    for (FindNextDxx(h); session.drive().DiskStatus == dsNothingPending; FindNextDxx(h)) {
        TDirEntryDxx entry{};
        GetDirEntry(h, entry);  // the whole name field: a listing shows what follows its first $A0
        const std::string_view name(reinterpret_cast<const char*>(entry.FName), sizeof entry.FName);
        std::cout << ListingEntry(walker.hBlockSize, name, walker.hFiletype) << "\n";
    }
    const int free = session.blocksFree();
    if (session.statusReported()) return session.reportStatus();
    std::cout << ListingFooter(static_cast<unsigned>(free)) << "\n";
    return warnBrokenDirectory(session);
}

// Puts the search for the pattern and type into the session's handle.
TDriveHandle& prepareSearch(ImageSession& session, const std::string& pattern, std::uint8_t type) {
    TDriveHandle& handle = lib.DriveHandles[session.handle()];
    handle.hFilename = pattern;
    handle.hFiletype = type;
    handle.hDrvNum = 1;
    return handle;
}

int find(const FileOptions& o) {
    const std::string pattern = namePattern(o.name);
    const std::uint8_t type = wantedType(o.type, true, ftAny);
    ImageSession session(o.path, imageKind(o.path, o.kindName));
    if (!session.mount()) return session.reportStatus();
    const TDriveHandle& hit = prepareSearch(session, pattern, type);
    if (!FindFile(session.handle())) {
        if (session.statusReported()) return session.reportStatus();
        std::cerr << "No file matches \"" << o.name << "\".\n";
        warnBrokenDirectory(session);
        return exitDriveStatus;
    }
    std::cout << "\"" << screenText(hit.hFilename.view()) << "\" " << typeText(hit.hFiletype) << ", " << hit.hBlockSize
              << (hit.hBlockSize == 1 ? " block" : " blocks") << ", first block " << int(hit.hTrack) << "/"
              << int(hit.hSector) << ", entry in " << int(hit.hdTrack) << "/" << int(hit.hdSector) << " slot "
              << int(hit.hSlot) << "\n";
    return warnBrokenDirectory(session);
}

int addTo(const FileOptions& o, const std::string& image) {
    const std::string name = fileName(o.name);
    const std::uint8_t type = wantedType(o.type, false, ftPRG);
    ImageSession session(image, imageKind(o.path, o.kindName));
    if (!session.mount()) return session.reportStatus();
    if (const int refused = refuseBrokenDirectory(session); refused != exitDone) return refused;
    TDriveHandle& handle = prepareSearch(session, name, type);
    handle.hReplace = o.replace;
    if (AddDirEntry(session.handle())) {
        std::cout << "Added \"" << screenText(name) << "\" " << typeText(type) << " in " << int(handle.hdTrack) << "/"
                  << int(handle.hdSector) << " slot " << int(handle.hSlot) << ", " << session.blocksFree()
                  << " blocks free\n";
        return exitDone;
    }
    if (session.drive().DiskStatus == dsNoDirSector) {
        std::cerr << "The directory is full: no free sector on the directory track for a new directory sector.\n";
        return exitDriveStatus;
    }
    const bool exists = session.drive().DiskStatus == dsFileExists;
    session.reportStatus();
    if (exists) {
        // Replacing takes a file of exactly the new type; say which case this is.
        TDriveHandle& found = prepareSearch(session, name, ftAny);
        if (FindFile(session.handle()) && found.hFiletype == type && !o.replace)
            std::cerr << "Use --replace to scratch the existing file first.\n";
        else if (found.hFiletype != type)
            std::cerr << "The existing file is " << typeText(found.hFiletype) << ": scratch it first.\n";
    }
    return exitDriveStatus;
}

// Scratches every matching file, a locked one refused (unless forced) without
// stopping the others.
int scratchIn(const FileOptions& o, const std::string& image, bool& changed) {
    const std::string pattern = namePattern(o.name);
    const std::uint8_t type = wantedType(o.type, true, ftAny);
    ImageSession session(image, imageKind(o.path, o.kindName));
    if (!session.mount()) return session.reportStatus();
    if (const int refused = refuseBrokenDirectory(session); refused != exitDone) return refused;
    const std::uint8_t h = session.handle();
    const std::vector<TDriveHandle> hits = matchingEntries(session, pattern, type);
    if (hits.empty()) {
        if (session.statusReported()) return session.reportStatus();
        std::cerr << "No file matches \"" << o.name << "\".\n";
        return exitDriveStatus;
    }
    int scratched = 0;
    int result = exitDone;
    bool writeFailed = false;
    for (const TDriveHandle& hit : hits) {
        lib.DriveHandles[h] = hit;
        lib.DriveHandles[h].hForceDel = o.force;
        const std::string name = screenText(hit.hFilename.view());
        const std::string kind = typeText(hit.hFiletype);
        session.drive().DiskStatus = dsNothingPending;
        ScratchDxx(h);
        const std::int16_t status = session.drive().DiskStatus;
        if (status != dsNothingPending) {
            std::cerr << "Not scratched \"" << name << "\" " << kind << ": ";
            result = session.reportStatus();
            if (lib.Error == stIllegalTrackSector)
                std::cerr << "Its blocks are damaged or shared with another file; nothing was freed.\n";
            // A refusal frees nothing; any other failure may have left the scratch half done.
            writeFailed = writeFailed || status != dsScratchRefused;
            continue;
        }
        std::cout << "Scratched \"" << name << "\" " << kind << ", " << hit.hBlockSize
                  << (hit.hBlockSize == 1 ? " block" : " blocks") << "\n";
        ++scratched;
    }
    // A sector that could not be written may have left a scratch half done: the image
    // then stays as it was.
    changed = scratched > 0 && !writeFailed;
    if (writeFailed) {
        std::cerr << "The image is left as it was.\n";
        return result;
    }
    std::cout << scratched << (scratched == 1 ? " file" : " files") << " scratched, " << session.blocksFree()
              << " blocks free\n";
    return result;
}

// add and scratch work on a copy that replaces the image once they are through.
int add(const FileOptions& o) {
    const KindInfo& kind = imageKind(o.path, o.kindName);
    ImageCopy copy(o.path, kind);
    if (!copy.ok()) return refuseCopy(copy);
    const int result = addTo(o, copy.path());
    return result == exitDone && !copy.replaceImage() ? refuseCopy(copy) : result;
}

int scratch(const FileOptions& o) {
    const KindInfo& kind = imageKind(o.path, o.kindName);
    ImageCopy copy(o.path, kind);
    if (!copy.ok()) return refuseCopy(copy);
    bool changed = false;
    const int result = scratchIn(o, copy.path(), changed);
    return changed && !copy.replaceImage() ? refuseCopy(copy) : result;
}

CLI::App* fileCommand(CLI::App& app, const char* name, const char* description, FileOptions& o) {
    CLI::App* command = app.add_subcommand(name, description);
    addImageArguments(*command, o.path, o.kindName);
    return command;
}

}  // namespace

void addFileCommands(CLI::App& app) {
    auto dirOptions = std::make_shared<FileOptions>();
    fileCommand(app, "dir", "The directory as a Commodore lists it", *dirOptions)->callback([dirOptions] {
        finish(dir(*dirOptions));
    });

    auto findOptions = std::make_shared<FileOptions>();
    CLI::App* findCommand = fileCommand(app, "find", "The first file matching a pattern", *findOptions);
    findCommand->add_option("PATTERN", findOptions->name, "File name; '*' any run of characters, '?' any one")
        ->required();
    findCommand->add_option("--type", findOptions->type, std::string("File type: ") + typeHelp + ", or any");
    findCommand->callback([findOptions] { finish(find(*findOptions)); });

    auto addOptions = std::make_shared<FileOptions>();
    CLI::App* addCommand = fileCommand(app, "add", "A new directory entry of 0 blocks", *addOptions);
    addCommand->add_option("NAME", addOptions->name, "File name, at most 16 characters")->required();
    addCommand->add_option("--type", addOptions->type, std::string("File type: ") + typeHelp + "; default PRG");
    addCommand->add_flag("--replace", addOptions->replace, "Scratch an existing file of the same name and type");
    addCommand->callback([addOptions] { finish(add(*addOptions)); });

    auto scratchOptions = std::make_shared<FileOptions>();
    CLI::App* scratchCommand = fileCommand(app, "scratch", "Delete every file matching a pattern", *scratchOptions);
    scratchCommand->add_option("PATTERN", scratchOptions->name, "File name; '*' any run of characters, '?' any one")
        ->required();
    scratchCommand->add_option("--type", scratchOptions->type, std::string("File type: ") + typeHelp + ", or any");
    scratchCommand->add_flag("--force", scratchOptions->force, "Scratch locked files too");
    scratchCommand->callback([scratchOptions] { finish(scratch(*scratchOptions)); });
}

}  // namespace vesparo::image
