// create, info, bam and read: blank images, what a drive sees of an image, its map
// and its sectors.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dump.hpp"
#include "common/text.hpp"
#include "diskimage/bam.hpp"
#include "diskimage/create.hpp"
#include "diskimage/imagefile.hpp"
#include "diskimage/sectors.hpp"
#include "diskimage/status.hpp"
#include "host/files.hpp"
#include "tools/image/commands.hpp"
#include "tools/image/image_copy.hpp"
#include "tools/image/names.hpp"
#include "tools/image/session.hpp"

namespace vesparo::image {
namespace {

constexpr std::size_t maxLabel = 16;

std::string shownByte(std::uint8_t b) {
    return b >= 0x20 && b < 0x7F ? std::string(1, static_cast<char>(b)) : "$" + hex_to_asc(b);
}

struct CreateOptions {
    std::string path;
    std::string kindName;
    std::string label = "VESPARO";
    std::string id;
    int tracks = 0;  // 0: the kind's new image
    bool errorBytes = false;
    bool force = false;
};

// The variant --tracks and --error-bytes name; a usage error when the kind has none.
const ImageVariant& variantToCreate(const KindInfo& kind, int tracks, bool errorBytes) {
    const int wanted = tracks != 0 ? tracks : kind.variants.front().tracks;
    std::string names;
    for (const ImageVariant& v : kind.variants) {
        if (v.tracks == wanted && v.errorBytes == errorBytes) return v;
        names += (names.empty() ? "" : ", ") + std::string(v.name);
    }
    usageError("a " + std::string(kind.name) + " image has no such variant; its variants are " + names);
}

int create(const CreateOptions& o) {
    const KindInfo& kind = imageKind(o.path, o.kindName);
    const std::string label = diskLabel(o.label);
    std::string id = o.id.empty() ? "ZK" : diskBytes(o.id, "the ID");
    if (id.size() == 2) id += " " + std::string(kind.dosType);
    if (id.size() != 5) usageError("--id takes two characters, or five: ID, separator, DOS type");
    const ImageVariant& variant = variantToCreate(kind, o.tracks, o.errorBytes);

    const bool replacing = host::entryExists(o.path);
    // An image replaced is written beside it first and renamed into its place whole, so
    // a full disk or a kill midway never costs the old one.
    std::optional<ImageCopy> replacement;
    if (replacing && o.force) {
        replacement.emplace(o.path, kind, ImageCopy::Start::empty);
        if (!replacement->ok()) return refuseCopy(*replacement);
    }
    ImageSession session(replacement ? replacement->path() : o.path, kind);
    if (replacing && !o.force) {
        DriveMsg(session.handle(), stFileExists, 0, 0);
        session.reportStatus();
        std::cerr << "Use --force to replace it.\n";
        return exitDriveStatus;
    }
    if (!CreateDiskImage(session.handle(), label, id) ||
        (&variant != &kind.variants.front() && !ExtendToVariant(session.handle(), variant))) {
        std::cerr << "vesparo-image: cannot create '" << o.path
                  << "': its directory must exist and be writable, with room for "
                  << variant.bytes << " bytes\n";
        return exitDriveStatus;
    }
    if (!session.mount()) return session.reportStatus();
    if (replacement && !replacement->replaceImage()) return refuseCopy(*replacement);
    std::cout << "Created " << o.path << ": " << kind.name << " image \"" << screenText(label) << "\" " << screenText(id) << ", "
              << session.blocksFree() << " blocks free\n";
    return exitDone;
}

// What the error bytes say: "none", "every sector 01 (no error)", or the sectors
// with another code, each with its code in hex.
std::string errorBytesText(const ImageVariant& variant, const std::vector<FlaggedSector>& flagged) {
    if (!variant.errorBytes) return "none";
    if (flagged.empty()) return "every sector 01 (no error)";
    std::string text = std::to_string(flagged.size()) + (flagged.size() == 1 ? " sector" : " sectors") + " not 01:";
    for (std::size_t i = 0; i < flagged.size(); ++i)
        text += std::string(i == 0 ? " " : ", ") + std::to_string(flagged[i].track) + "/" +
                std::to_string(flagged[i].sector) + " " + hex_to_asc(flagged[i].code);
    return text;
}

struct ImageOptions {
    std::string path;
    std::string kindName;
};

int info(const ImageOptions& o) {
    const KindInfo& kind = imageKind(o.path, o.kindName);
    ImageSession session(o.path, kind);
    if (!session.mount()) return session.reportStatus();
    const std::string label = session.drive().BAMlabel.str();
    ReadSector(session.handle(), InfoTrack(session.handle()), 0);
    const std::uint8_t version = session.drive().dDatablock[2];
    std::string check;
    if (kind.versionLetter == 0)
        check = "not checked on this kind";
    else if (session.drive().dNoAccess)
        check = std::string("the kind expects ") + kind.versionLetter + ": no access";
    else
        check = "matches the kind";
    const int free = session.blocksFree();
    if (session.statusReported()) return session.reportStatus();
    const ImageVariant& variant = VariantOf(session.handle());
    std::vector<FlaggedSector> flagged;
    if (!FlaggedSectors(session.handle(), flagged)) {
        std::cerr << "vesparo-image: cannot read the error bytes of '" << o.path << "'\n";
        return exitDriveStatus;
    }

    std::string name = screenText(std::string_view(label).substr(0, maxLabel));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::cout << "Image:        " << o.path << "\n"
              << "Kind:         " << kind.name << "\n"
              << "Variant:      " << variant.name << "\n"
              << "Label:        \"" << name << "\"\n"
              << "Disk ID:      " << screenText(std::string_view(label).substr(18, 2)) << "\n"
              << "DOS type:     " << screenText(std::string_view(label).substr(21, 2)) << "\n"
              << "DOS version:  " << shownByte(version) << " (" << check << ")\n"
              << "Blocks free:  " << free << "\n"
              << "Error bytes:  " << errorBytesText(variant, flagged) << "\n";
    return exitDone;
}

int bam(const ImageOptions& o) {
    const KindInfo& kind = imageKind(o.path, o.kindName);
    ImageSession session(o.path, kind);
    if (!session.mount()) return session.reportStatus();
    const std::uint8_t h = session.handle();
    std::string listing = "Track  Free  Sectors ('.' free, '*' in use)\n";
    for (int t = 1; t <= MaxTracks(h); ++t) {
        char line[32];
        if (mapAreaOf(kind, t) == nullptr) {  // tracks 36 to 40 of a 40-track 1541 image
            std::snprintf(line, sizeof line, "%5d     -  ", t);
            listing += line + std::string("(not in the map: ") + std::to_string(sectorCount(kind, t)) + " sectors)\n";
            continue;
        }
        std::string sectors;
        for (int s = 0; s < sectorCount(kind, t); ++s)
            sectors += SectorIsFree(h, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s)) ? '.' : '*';
        std::snprintf(line, sizeof line, "%5d  %4d  ", t, session.freeCount(t));
        listing += line + sectors + "\n";
    }
    const int free = session.blocksFree();
    if (session.statusReported()) return session.reportStatus();
    std::cout << listing << free << " blocks free\n";
    return exitDone;
}

struct ReadOptions {
    std::string path;
    std::string kindName;
    int track = 0;
    int sector = 0;
};

int read(const ReadOptions& o) {
    const KindInfo& kind = imageKind(o.path, o.kindName);
    ImageSession session(o.path, kind);
    if (!session.mount()) return session.reportStatus();
    const std::uint8_t h = session.handle();
    const std::int32_t offset = Translate2AbsPos(h, o.track, o.sector);
    if (offset < 0) {
        DriveMsg(h, stIllegalTrackSector, static_cast<std::uint16_t>(o.track), static_cast<std::uint16_t>(o.sector));
        return session.reportStatus();
    }
    const SectorRead got = ReadSector(h, static_cast<std::uint8_t>(o.track), static_cast<std::uint8_t>(o.sector));
    if (got != SectorRead::Done || session.statusReported()) return session.reportStatus();

    // The dump as the virtual drive's `write HEXFILE` reads it back; its title is a note.
    std::cout << "# Track " << o.track << " sector " << o.sector << " (offset " << offset << ")\n";
    for (const std::string& row : sectorDump(session.drive().dDatablock)) std::cout << row << "\n";
    return exitDone;
}

}  // namespace

void addImageCommands(CLI::App& app) {
    auto createOptions = std::make_shared<CreateOptions>();
    CLI::App* createCommand = app.add_subcommand("create", "Create a blank, formatted image");
    addImageArguments(*createCommand, createOptions->path, createOptions->kindName);
    createCommand->add_option("--label", createOptions->label, "Disk name, at most 16 characters")
        ->capture_default_str();
    createCommand->add_option("--id", createOptions->id,
                              "Disk ID: two characters (followed by the kind's DOS type), or all five "
                              "(ID, separator, DOS type); default ZK");
    createCommand->add_option("--tracks", createOptions->tracks, "Tracks of the image: 40 makes a 40-track 1541 image")
        ->check(CLI::Range(1, 255));
    createCommand->add_flag("--error-bytes", createOptions->errorBytes,
                            "Add one error byte per sector (01, no error) after the last sector");
    createCommand->add_flag("--force", createOptions->force, "Replace an existing file");
    createCommand->callback([createOptions] { finish(create(*createOptions)); });

    auto infoOptions = std::make_shared<ImageOptions>();
    CLI::App* infoCommand =
        app.add_subcommand("info", "Kind, variant, label, disk ID, DOS type, blocks free and error bytes");
    addImageArguments(*infoCommand, infoOptions->path, infoOptions->kindName);
    infoCommand->callback([infoOptions] { finish(info(*infoOptions)); });

    auto bamOptions = std::make_shared<ImageOptions>();
    CLI::App* bamCommand = app.add_subcommand("bam", "The block availability map, track by track");
    addImageArguments(*bamCommand, bamOptions->path, bamOptions->kindName);
    bamCommand->callback([bamOptions] { finish(bam(*bamOptions)); });

    auto readOptions = std::make_shared<ReadOptions>();
    CLI::App* readCommand = app.add_subcommand("read", "One sector as a hex dump");
    addImageArguments(*readCommand, readOptions->path, readOptions->kindName);
    readCommand->add_option("TRACK", readOptions->track, "Track, from 1")->required()->check(CLI::Range(0, 255));
    readCommand->add_option("SECTOR", readOptions->sector, "Sector, from 0")->required()->check(CLI::Range(0, 255));
    readCommand->callback([readOptions] { finish(read(*readOptions)); });
}

}  // namespace vesparo::image
