// create, info, bam and read: blank images, what a drive sees of an image, its map
// and its sectors.
#include <cstdio>
#include <string>
#include <vector>

#include "common/dump.hpp"
#include "common/text.hpp"
#include "tools/image/commands.hpp"
#include "tools/image/names.hpp"

namespace vesparo::image {
namespace {

std::string shownByte(std::uint8_t b) {
    return b >= 0x20 && b < 0x7F ? std::string(1, static_cast<char>(b)) : "$" + hex_to_asc(b);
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

std::string versionCheck(const KindInfo& kind, const DiskHeader& header) {
    if (kind.versionLetter == 0) return "not checked on this kind";
    if (!header.versionMatches) return std::string("the kind expects ") + kind.versionLetter + ": no access";
    return "matches the kind";
}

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

}  // namespace

void createArguments(CLI::App& command, Options& o) {
    o.label = "VESPARO";
    command.add_option("--label", o.label, "Disk name, at most 16 characters")->capture_default_str();
    command.add_option("--id", o.id,
                       "Disk ID: two characters (followed by the kind's DOS type), or all five "
                       "(ID, separator, DOS type); default ZK");
    command.add_option("--tracks", o.tracks, "Tracks of the image: 40 makes a 40-track 1541 image")
        ->check(CLI::Range(1, 255));
    command.add_flag("--error-bytes", o.errorBytes,
                     "Add one error byte per sector (01, no error) after the last sector");
    command.add_flag("--force", o.force, "Replace an existing file");
}

int create(Run& run) {
    const Options& o = run.options;
    const std::string label = diskLabel(o.label);
    std::string id = o.id.empty() ? "ZK" : diskBytes(o.id, "the ID");
    if (id.size() == 2) id += " " + std::string(run.kind.dosType);
    if (id.size() != 5) usageError("--id takes two characters, or five: ID, separator, DOS type");
    const ImageVariant& variant = variantToCreate(run.kind, o.tracks, o.errorBytes);
    Result<Disk> disk = Disk::create(run.target(), run.kind, label, id, &variant,
                                     run.target() == o.image ? Disk::Mode::change : Disk::Mode::changeCopy);
    if (!disk) return run.fail(disk.error());
    Result<int> free = disk->blocksFree();
    if (!free) return run.fail(free.error());
    run.report("Created " + o.image + ": " + std::string(run.kind.name) + " image " + shownName(label) + " " +
               screenText(id) + ", " + std::to_string(*free) + " blocks free");
    return exitDone;
}

int info(Run& run) {
    Disk& disk = run.disk();
    Result<DiskHeader> header = disk.header();
    if (!header) return run.fail(header.error());
    Result<int> free = disk.blocksFree();
    if (!free) return run.fail(free.error());
    Result<std::vector<FlaggedSector>> flagged = disk.flaggedSectors();
    if (!flagged) return run.fail(flagged.error());
    std::string name = screenText(header->label);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    run.say("Image:        " + run.options.image);
    run.say("Kind:         " + std::string(run.kind.name));
    run.say("Variant:      " + std::string(header->variant->name));
    run.say("Label:        \"" + name + "\"");
    run.say("Disk ID:      " + screenText(header->id));
    run.say("DOS type:     " + screenText(header->dosType));
    run.say("DOS version:  " + shownByte(header->version) + " (" + versionCheck(run.kind, *header) + ")");
    run.say("Blocks free:  " + std::to_string(*free));
    run.say("Error bytes:  " + errorBytesText(*header->variant, *flagged));
    return exitDone;
}

int bam(Run& run) {
    Disk& disk = run.disk();
    Result<DiskHeader> header = disk.header();
    if (!header) return run.fail(header.error());
    std::string listing = "Track  Free  Sectors ('.' free, '*' in use)\n";
    for (int t = 1; t <= header->variant->tracks; ++t) {
        char line[32];
        if (mapAreaOf(run.kind, t) == nullptr) {  // tracks 36 to 40 of a 40-track 1541 image
            std::snprintf(line, sizeof line, "%5d     -  ", t);
            listing += line + std::string("(not in the map: ") + std::to_string(sectorCount(run.kind, t)) + " sectors)\n";
            continue;
        }
        std::string sectors;
        for (int s = 0; s < sectorCount(run.kind, t); ++s) {
            Result<bool> free = disk.sectorFree(t, s);
            if (!free) return run.fail(free.error());
            sectors += *free ? '.' : '*';
        }
        Result<int> count = disk.trackFree(t);
        if (!count) return run.fail(count.error());
        std::snprintf(line, sizeof line, "%5d  %4d  ", t, *count);
        listing += line + sectors + "\n";
    }
    Result<int> free = disk.blocksFree();
    if (!free) return run.fail(free.error());
    run.say(listing + std::to_string(*free) + " blocks free");
    return exitDone;
}

void readArguments(CLI::App& command, Options& o) {
    command.add_option("TRACK", o.track, "Track, from 1")->required()->check(CLI::Range(0, 255));
    command.add_option("SECTOR", o.sector, "Sector, from 0")->required()->check(CLI::Range(0, 255));
}

int read(Run& run) {
    const Options& o = run.options;
    Result<Block256> sector = run.disk().readSector(o.track, o.sector);
    if (!sector) return run.fail(sector.error());
    // The dump as the virtual drive's `write HEXFILE` reads it back; its title is a note.
    run.say("# Track " + std::to_string(o.track) + " sector " + std::to_string(o.sector) + " (offset " +
            std::to_string(run.disk().sectorOffset(o.track, o.sector)) + ")");
    for (const std::string& row : sectorDump(*sector)) run.say(row);
    return exitDone;
}

}  // namespace vesparo::image
