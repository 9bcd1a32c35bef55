// dir, find, add and scratch: the files of an image, listed, found, added and deleted.
#include <string>
#include <vector>

#include "common/text.hpp"
#include "diskimage/listing.hpp"
#include "diskimage/patterns.hpp"
#include "tools/image/commands.hpp"
#include "tools/image/entries.hpp"
#include "tools/image/names.hpp"

namespace vesparo::image {
namespace {

constexpr const char* patternHelp = "File name; '*' any run of characters, '?' any one";

std::string slotText(const EntrySlot& slot) {
    return std::to_string(slot.track) + "/" + std::to_string(slot.sector) + " slot " + std::to_string(slot.slot);
}

}  // namespace

int dir(Run& run) {
    Disk& disk = run.disk();
    Result<DiskHeader> header = disk.header();
    if (!header) return run.fail(header.error());
    run.say(ListingHeader(header->label, header->idField));
    Result<std::vector<DiskEntry>> entries = disk.entries();
    if (!entries) return run.fail(entries.error());
    // The whole name field: a listing shows what follows its first $A0.
    for (const DiskEntry& entry : *entries) run.say(ListingEntry(entry.blocks, entry.nameField, entry.type));
    Result<int> free = disk.blocksFree();
    if (!free) return run.fail(free.error());
    run.say(ListingFooter(static_cast<unsigned>(*free)));
    return exitDone;
}

void findArguments(CLI::App& command, Options& o) {
    command.add_option("PATTERN", o.name, patternHelp)->required();
    command.add_option("--type", o.type, std::string("File type: ") + typeHelp + ", or any");
}

int find(Run& run) {
    const Options& o = run.options;
    Result<std::optional<DiskEntry>> hit = run.disk().lookUp(namePattern(o.name), wantedType(o.type, true, ftAny));
    if (!hit) return run.fail(hit.error());
    if (!*hit) return run.fail("no file matches \"" + o.name + "\"");
    const DiskEntry& entry = **hit;
    run.say(shownName(entry.name) + " " + typeText(entry.type) + ", " + blocksText(entry.blocks) + ", first block " +
            std::to_string(entry.first.track) + "/" + std::to_string(entry.first.sector) + ", entry in " +
            slotText(entry.slot));
    return exitDone;
}

void addArguments(CLI::App& command, Options& o) {
    command.add_option("NAME", o.name, "File name, at most 16 characters")->required();
    command.add_option("--type", o.type, std::string("File type: ") + typeHelp + "; default PRG");
    command.add_flag("--replace", o.replace, "Scratch an existing file of the same name and type");
}

int add(Run& run) {
    const Options& o = run.options;
    const std::string name = fileName(o.name);
    const std::uint8_t type = wantedType(o.type, false, ftPRG);
    Disk& disk = run.disk();
    Result<DiskEntry> added = disk.addEntry(name, type, o.replace);
    if (!added) {
        if (added.error().status == 72)
            return run.fail("the directory is full: no free sector on the directory track for a new directory sector");
        run.fail(added.error());
        // Replacing takes a file of exactly the new type; say which case this is.
        Result<std::optional<DiskEntry>> found = disk.lookUp(name, ftAny);
        if (added.error().status == 63 && found && *found) {
            if ((*found)->type == type && !o.replace) run.hint("Use --replace to scratch the existing file first.");
            else if ((*found)->type != type) run.hint("The existing file is " + typeText((*found)->type) + ": scratch it first.");
        }
        return exitFailed;
    }
    Result<int> free = disk.blocksFree();
    if (!free) return run.fail(free.error());
    run.report("Added " + shownName(name) + " " + typeText(type) + " in " + slotText(added->slot) + ", " +
               std::to_string(*free) + " blocks free");
    return exitDone;
}

void scratchArguments(CLI::App& command, Options& o) {
    command.add_option("PATTERN", o.name, patternHelp)->required();
    command.add_option("--type", o.type, std::string("File type: ") + typeHelp + ", or any");
    command.add_flag("--force", o.force, "Scratch locked files too");
}

// Scratches every matching file, a locked one refused (unless forced) without
// stopping the others.
int scratch(Run& run) {
    const Options& o = run.options;
    Disk& disk = run.disk();
    Result<std::vector<DiskEntry>> hits = disk.find(namePattern(o.name), wantedType(o.type, true, ftAny));
    if (!hits) return run.fail(hits.error());
    if (hits->empty()) return run.fail("no file matches \"" + o.name + "\"");
    int scratched = 0;
    int result = exitDone;
    for (const DiskEntry& hit : *hits) {
        const std::string file = shownName(hit.name) + " " + typeText(hit.type);
        if (Outcome done = disk.scratch(hit, o.force); !done) {
            result = run.fail("not scratched " + file + ": " + done.error().text);
            if (done.error().status == 66) run.hint("Its blocks are damaged or shared with another file; nothing was freed.");
            // A scratch left half done by a sector that could not be written: the
            // image stays as it was.
            if (done.error().partial) {
                run.hint("The image is left as it was.");
                return exitFailed;
            }
            continue;
        }
        run.report("Scratched " + file + ", " + blocksText(hit.blocks));
        ++scratched;
    }
    Result<int> free = disk.blocksFree();
    if (!free) return run.fail(free.error());
    run.report(std::to_string(scratched) + (scratched == 1 ? " file" : " files") + " scratched, " +
               std::to_string(*free) + " blocks free");
    if (scratched > 0) run.keepChanges();
    return result;
}

}  // namespace vesparo::image
