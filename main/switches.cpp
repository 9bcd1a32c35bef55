#include "main/switches.hpp"

#include <set>
#include <utility>

#include "common/console.hpp"
#include "common/text.hpp"
#include "diskimage/drive_file.hpp"
#include "diskimage/kinds.hpp"
#include "main/browse.hpp"
#include "main/imagedir.hpp"
#include "main/images.hpp"
#include "main/served.hpp"
#include "main/state.hpp"
#include "main/swap.hpp"

namespace vesparo {
namespace {

bool refusing = false;
// The sectors whose last write was refused, each reported once by the next read.
std::set<std::pair<std::uint8_t, std::uint8_t>> refusedSectors;
// What the last job did to the refusal, for the trace once its own line has ended.
int trackRefused = -1;
bool headerRead = false;


// Serves the chosen image on device 1; the trace shows the switch and who asked.
bool switchTo(Chosen& chosen, std::string_view askedBy) {
    const std::string image = chosen.path;
    if (!serveImage(chosen)) return false;
    refusedSectors.clear();  // they were of the disk served before
    const bool driveAsked = askedBy == askedByDrive;
    console::writeln("Switched to " + plainText(image) + " (asked by " + std::string(askedBy) + ")");
    if (!driveAsked && !refusing)
        console::writeln("Writes are refused until the drive reads the new disk's header (track " +
                         std::to_string(InfoTrack(server.disk1.handle())) + " sector 0)");
    refusing = refusing || !driveAsked;
    served::diskChanged();
    return true;
}

}  // namespace

bool switchToImage(const std::string& image, std::string_view askedBy) {
    Chosen chosen;
    if (!openImageBeneathRoot(image, KindOf(server.disk1.handle()), chosen)) {
        console::writeln(plainText(chosen.why));
        return false;
    }
    return switchTo(chosen, askedBy);
}

bool serveSwapList(const std::string& path, std::string_view askedBy, std::string& why) {
    const SwapList before = swapping;
    std::string image;
    if (!chooseSwapList(path, KindOf(server.disk1.handle()), image, why)) {
        console::writeln(why);
        return false;
    }
    if (!switchToImage(image, askedBy)) {
        swapping = before;
        why = plainText(image) + " cannot be served";
        return false;
    }
    served::swapChanged();
    return true;
}

bool chooseAndServe(std::string_view name, std::string_view askedBy, std::string& done) {
    Chosen chosen;
    const Choice choice = chooseByName(name, KindOf(server.disk1.handle()), directoryCapacity(), chosen);
    served::folderChanged();
    switch (choice) {
        case Choice::image: {
            const std::string image = chosen.path;
            if (!switchTo(chosen, askedBy)) {
                done = plainText(image) + " cannot be served";
                return false;
            }
            if (!swapping.path.empty()) served::swapChanged();
            leaveSwapList();
            done = "serving " + plainText(image);
            return true;
        }
        case Choice::swapList: {
            std::string why;
            if (!serveSwapList(chosen.path, askedBy, why)) {
                done = why;
                return false;
            }
            done = "serving " + plainText(swapping.path) + " entry " + std::to_string(swapping.position + 1) + ": " +
                   plainText(ImageOf(server.disk1.handle()).path);
            return true;
        }
        case Choice::folder:
        case Choice::up: done = "in folder " + folderText(browsing.folder); return true;
        case Choice::nextPage: done = "page " + std::to_string(browsing.page + 1) + " of " + folderText(browsing.folder); return true;
        case Choice::none: break;
    }
    // Every refusal says why, on the console and in the answer.
    if (!chosen.why.empty()) console::writeln(plainText(chosen.why));
    done = chosen.why.empty() ? "no image, swap list or folder " + plainText(name) + " in " + folderText(browsing.folder)
                              : plainText(chosen.why);
    return false;
}

bool stepAndServe(int step, std::string_view askedBy, std::string& done) {
    std::string image;
    std::size_t position = 0;
    if (!stepSwapList(step, KindOf(server.disk1.handle()), image, position, done)) {
        console::writeln(done);
        return false;
    }
    if (!switchToImage(image, askedBy)) {
        done = plainText(image) + " cannot be served";
        return false;
    }
    swapping.position = position;
    served::swapChanged();
    done = "serving " + plainText(swapping.path) + " entry " + std::to_string(position + 1) + " of " +
           std::to_string(swapping.entries.size()) + ": " + plainText(image);
    return true;
}

bool writeAllowed(std::uint8_t track, std::uint8_t firstSector, std::size_t count) {
    if (!refusing) {
        // Written now: their next read is of what lands.
        for (std::size_t s = 0; s < count && !refusedSectors.empty(); ++s)
            refusedSectors.erase({track, static_cast<std::uint8_t>(firstSector + s)});
        return true;
    }
    for (std::size_t s = 0; s < count; ++s) refusedSectors.emplace(track, static_cast<std::uint8_t>(firstSector + s));
    DriveOf(server.disk1.handle()).LastTrack = 0;  // the buffer holds what was not written
    trackRefused = track;
    return false;
}

bool sentAsReadError(std::uint8_t track, std::uint8_t sector, bool readDone) {
    if (refusedSectors.erase({track, sector}) > 0) return true;
    if (refusing && readDone && track == InfoTrack(server.disk1.handle()) && sector == 0) {
        refusing = false;
        headerRead = true;
    }
    return false;
}

void traceRefusals() {
    if (trackRefused >= 0)
        console::writeln("Write to track " + std::to_string(trackRefused) +
                         " refused: the disk was switched without the drive asking, and the drive has not read "
                         "its header (track " + std::to_string(InfoTrack(server.disk1.handle())) + " sector 0) since; its block map "
                         "is the old disk's");
    if (headerRead) console::writeln("The drive has read the new disk's header: writes go through again");
    trackRefused = -1;
    headerRead = false;
}

bool writesRefused() { return refusing; }

}  // namespace vesparo
