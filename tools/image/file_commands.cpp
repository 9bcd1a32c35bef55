// dir, find, add and scratch: the files of an image through the library's directory
// walk, file lookup, adding of entries and scratching.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "diskimage/addentry.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/lookup.hpp"
#include "diskimage/patterns.hpp"
#include "diskimage/scratch.hpp"
#include "diskimage/status.hpp"
#include "tools/image/commands.hpp"
#include "tools/image/session.hpp"

namespace vesparo::image {
namespace {

constexpr std::size_t maxName = 16;
constexpr const char* typeHelp = "DEL, SEQ, PRG, USR, REL or DIR, with '<' for locked";

std::string typeText(std::uint8_t type) { return Short(FType2txt(type)); }

// The type byte a --type option names; "any" (or nothing) where any type will do.
std::uint8_t wantedType(const std::string& text, bool anyAllowed, std::uint8_t fallback) {
    if (text.empty()) return fallback;
    if (anyAllowed && upper(text) == "ANY") return ftAny;
    const std::uint8_t type = Txt2FType(text);
    if (type == 0)
        usageError("unknown type '" + text + "'; the types are " + typeHelp + (anyAllowed ? ", or any" : ""));
    return type;
}

void requireName(const std::string& name, const char* what) {
    if (name.empty() || name.size() > maxName) usageError(std::string(what) + " has 1 to 16 characters");
}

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
    std::cout << "0 \"" << screenText(bytes.substr(0, 16)) << "\" " << screenText(bytes.substr(18, 2)) << " "
              << screenText(bytes.substr(21, 2)) << "\n";
    const std::uint8_t h = session.handle();
    const TDriveHandle& walker = lib.DriveHandles[h];
    FindFirstDxx(h);
    for (FindNextDxx(h); session.drive().DiskStatus == dsNothingPending; FindNextDxx(h))
        std::cout << walker.hBlockSize << " \"" << screenText(walker.hFilename.view()) << "\" "
                  << typeText(walker.hFiletype) << "\n";
    const int free = session.blocksFree();
    if (session.statusReported()) return session.reportStatus();
    std::cout << free << " BLOCKS FREE.\n";
    return exitDone;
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
    requireName(o.name, "a pattern");
    const std::uint8_t type = wantedType(o.type, true, ftAny);
    ImageSession session(o.path, imageKind(o.path, o.kindName));
    if (!session.mount()) return session.reportStatus();
    const TDriveHandle& hit = prepareSearch(session, o.name, type);
    if (!FindFile(session.handle())) {
        if (session.statusReported()) return session.reportStatus();
        std::cerr << "No file matches \"" << o.name << "\".\n";
        return exitDriveStatus;
    }
    std::cout << "\"" << screenText(hit.hFilename.view()) << "\" " << typeText(hit.hFiletype) << ", " << hit.hBlockSize
              << (hit.hBlockSize == 1 ? " block" : " blocks") << ", first block " << int(hit.hTrack) << "/"
              << int(hit.hSector) << ", entry in " << int(hit.hdTrack) << "/" << int(hit.hdSector) << " slot "
              << int(hit.hSlot) << "\n";
    return exitDone;
}

int add(const FileOptions& o) {
    requireName(o.name, "a name");
    const std::uint8_t type = wantedType(o.type, false, ftPRG);
    ImageSession session(o.path, imageKind(o.path, o.kindName));
    if (!session.mount()) return session.reportStatus();
    TDriveHandle& handle = prepareSearch(session, o.name, type);
    handle.hReplace = o.replace;
    if (AddDirEntry(session.handle())) {
        std::cout << "Added \"" << screenText(o.name) << "\" " << typeText(type) << " in " << int(handle.hdTrack) << "/"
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
        TDriveHandle& found = prepareSearch(session, o.name, ftAny);
        if (FindFile(session.handle()) && found.hFiletype == type && !o.replace)
            std::cerr << "Use --replace to scratch the existing file first.\n";
        else if (found.hFiletype != type)
            std::cerr << "The existing file is " << typeText(found.hFiletype) << ": scratch it first.\n";
    }
    return exitDriveStatus;
}

// The entries of the image that match the pattern and type, each as a lookup hit
// leaves the handle.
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

// Scratches every matching file, a locked one refused (unless forced) without
// stopping the others.
int scratch(const FileOptions& o) {
    requireName(o.name, "a pattern");
    const std::uint8_t type = wantedType(o.type, true, ftAny);
    ImageSession session(o.path, imageKind(o.path, o.kindName));
    if (!session.mount()) return session.reportStatus();
    const std::uint8_t h = session.handle();
    const std::vector<TDriveHandle> hits = matchingEntries(session, o.name, type);
    if (hits.empty()) {
        if (session.statusReported()) return session.reportStatus();
        std::cerr << "No file matches \"" << o.name << "\".\n";
        return exitDriveStatus;
    }
    int scratched = 0;
    int result = exitDone;
    for (const TDriveHandle& hit : hits) {
        lib.DriveHandles[h] = hit;
        lib.DriveHandles[h].hForceDel = o.force;
        const std::string name = screenText(hit.hFilename.view());
        const std::string kind = typeText(hit.hFiletype);
        session.drive().DiskStatus = dsNothingPending;
        ScratchDxx(h);
        if (session.drive().DiskStatus != dsNothingPending) {
            std::cerr << "Not scratched \"" << name << "\" " << kind << ": ";
            result = session.reportStatus();
            if (lib.Error == stIllegalTrackSector)
                std::cerr << "Its blocks are damaged or shared with another file; nothing was freed.\n";
            continue;
        }
        std::cout << "Scratched \"" << name << "\" " << kind << ", " << hit.hBlockSize
                  << (hit.hBlockSize == 1 ? " block" : " blocks") << "\n";
        ++scratched;
    }
    std::cout << scratched << (scratched == 1 ? " file" : " files") << " scratched, " << session.blocksFree()
              << " blocks free\n";
    return result;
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
