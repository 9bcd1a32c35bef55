#include "main/imagedir.hpp"

#include <algorithm>

#include "common/console.hpp"
#include "common/text.hpp"
#include "diskimage/drive_file.hpp"
#include "diskimage/imagefile.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/listing_image.hpp"
#include "host/files.hpp"
#include "link/lines.hpp"
#include "main/browse.hpp"
#include "main/images.hpp"
#include "main/state.hpp"

namespace vesparo {
namespace {

constexpr std::uint8_t typeClosedDel = 0x80;
constexpr std::uint8_t typeClosedPrg = 0x82;
constexpr std::uint8_t typeClosedUsr = 0x83;

// The server's own folder for the directory image when the root cannot take it; made
// at the first need, removed at exit.
std::string privateFolder;

// "6 files left out (A.D64, B.D64, C.D64 and 3 more): why": the first names in the
// order of the folder's listing, then how many more.
std::string leftOutText(std::vector<std::string>& names, const std::string& why) {
    constexpr std::size_t named = 3;
    const std::size_t shown = std::min(named, names.size());
    std::partial_sort(names.begin(), names.begin() + static_cast<long>(shown), names.end(), lessIgnoringCase);
    std::string text = std::to_string(names.size()) + (names.size() == 1 ? " file" : " files") + " left out (";
    for (std::size_t i = 0; i < shown; ++i) text += (i > 0 ? ", " : "") + plainText(names[i]);
    if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
    return text + "): " + why;
}

std::uint8_t entryType(BrowseItem::Kind kind) {
    switch (kind) {
        case BrowseItem::image:
        case BrowseItem::swapList: return typeClosedPrg;
        case BrowseItem::nextPage: return typeClosedDel;
        default: return typeClosedUsr;  // folders and ".."
    }
}

// The listing file opened for writing and locked, what it held left until the lock is
// had: DIRIMAGE.D64 in the root where it can be written there and no other server
// holds it, else in the private folder. `path` receives where; false with `why` when
// neither.
bool openListingFile(host::File& file, std::string& path, std::string& why) {
    std::string rootFailure;
    file = host::File::openNoFollow(dirImageName);
    if (file.isOpen()) {
        const host::Status held = file.lockExclusive();
        if (held.ok()) {
            path = dirImageName;
            return true;
        }
        rootFailure = held.dosError == host::dosSharingViolation ? "another server lists there" : held.text;
        file.close();
    } else {
        rootFailure = file.status().text;
    }
    host::Status status;
    if (privateFolder.empty()) privateFolder = host::makePrivateFolder(status);
    if (privateFolder.empty()) {
        why = std::string(dirImageName) + " cannot be written here (" + rootFailure + ") nor in a folder of our own (" +
              status.text + ")";
        return false;
    }
    path = host::joinPath(privateFolder, dirImageName);
    file = host::File::openNoFollow(path);
    if (file.isOpen()) file.lockExclusive();  // the folder is this server's own: nobody else holds it
    if (!file.isOpen()) {
        why = std::string(dirImageName) + " cannot be written here (" + rootFailure + ") nor in " + path + " (" +
              file.status().text + ")";
        return false;
    }
    console::writeln(std::string(dirImageName) + " cannot be written here (" + rootFailure + "): it is kept in " +
                     privateFolder);
    return true;
}

// Device 2 serves the listing file this server holds, by its descriptor: opened and
// locked at the first listing, held until the server ends. Null, with `why`, when
// there is none.
host::File* heldListing(const KindInfo& kind, std::string& why) {
    DriveImage& listing = ImageOf(server.disk2.handle());
    if (!listing.file.isOpen() || !listing.byDescriptor) {
        host::File file;
        std::string path;
        if (!openListingFile(file, path, why)) return nullptr;
        server.disk2.reattach(kind.kind, RecordName(path));
        if (const host::Status served = server.disk2.adopt(std::move(file), path, Disk::Mode::changeCopy, true);
            !served.ok()) {
            why = path + ": " + served.text;
            return nullptr;
        }
        browsing.listing = listing.id;
    } else {
        server.disk2.reattach(kind.kind, listing.record);
    }
    return &listing.file;
}

}  // namespace

void setUpDirectoryImageDevice() {
    lib.DriveHandles[server.disk2.handle()].hFilename = dirImageName;
    server.disk2.reattach(lib.Device[1]->FStype, dirImageName);
}

void switchOffDirectoryImages() { server.boDirImages = false; }

bool writeImageDirectory(std::string& why) {
    const KindInfo& kind = KindOf(server.disk1.handle());
    const std::string extension(kind.extension);
    const std::size_t capacity = directoryCapacity();
    if (extension.empty() || capacity == 0) {
        why = "the drive type has no disk images";
        return false;
    }
    host::File* file = heldListing(kind, why);
    if (file == nullptr) return false;
    const std::string& path = ImageOf(server.disk2.handle()).path;

    LeftOut leftOut;
    const std::vector<BrowseItem> items = listCurrentFolder(kind, leftOut);
    if (!leftOut.notImages.empty())
        console::writeln(leftOutText(leftOut.notImages,
                                     (leftOut.notImages.size() == 1 ? "not a " : "not ") + std::string(kind.name) +
                                         (leftOut.notImages.size() == 1 ? " image of " : " images of ") +
                                         acceptedSizesText(kind)));
    if (!leftOut.unreadable.empty())
        console::writeln(leftOutText(leftOut.unreadable, leftOut.unreadable.size() == 1
                                                             ? "this server may not read it"
                                                             : "this server may not read them"));
    std::size_t pages = 1;
    const std::vector<BrowseItem> shown = pageOf(items, browsing.page, capacity, pages);
    browsing.page %= pages;
    std::vector<ListingImageEntry> entries;
    entries.reserve(shown.size());
    for (const BrowseItem& item : shown) entries.push_back({item.listed, entryType(item.kind)});

    std::vector<std::uint8_t> bytes;
    if (!BuildListingImage(kind, extension.substr(1) + " IMAGE", blankDiskId(), entries, bytes)) {
        why = "the entries do not fit the directory";
        return false;
    }
    if (const host::Status emptied = file->truncate(0); !emptied.ok()) {
        why = path + ": " + emptied.text;
        return false;
    }
    if (file->writeAt(0, bytes.data(), bytes.size()) != bytes.size()) {
        why = path + ": " + file->status().text;
        return false;
    }
    return true;
}

void buildImageDirectory() {
    pBusyOut(L);
    console::writeln("Directory of available images...");
    server.boDirImages = false;
    std::string why;
    if (writeImageDirectory(why)) {
        server.boDirImages = true;
        server.boDir0 = false;
        server.boDir1 = false;
    } else {
        console::writeln("No directory of images: " + why);
    }
    pBusyOut(H);
}

void removeDirectoryImageFolder() {
    if (privateFolder.empty()) return;
    host::removeFolder(privateFolder);
    privateFolder.clear();
}

std::uint8_t readHandleForSector() {
    if (!server.boDirImages) return server.disk1.handle();
    const int T = server.iTrack;
    const int S = server.bSector;
    std::uint8_t h = server.disk1.handle();
    if (T != DIRtrack(1) || (S == 0 && server.boDir0) || (S == 1 && server.boDir1)) {
        server.boDirImages = false;
    } else {
        // The header comes from the served disk: the block map a drive keeps from the
        // listing must be that disk's, or its next save would allocate from another map.
        if (S == 0)
            server.boDir0 = true;
        else
            h = server.disk2.handle();
        server.boDir1 = S == 1;
    }
    DriveOf(h).LastTrack = 0;
    return h;
}

void copyDirectorySector() {
    if (!server.boDirImages) return;
    const Block256& sector = DriveOf(server.disk2.handle()).dDatablock;
    TEmuDrive& drive1 = DriveOf(server.disk1.handle());
    if (sector[0] == 0) server.boDirImages = false;  // the last sector of the chain
    drive1.dDatablock = sector;
    drive1.LastTrack = 0;  // device 1's buffer now holds a sector of another image
}

}  // namespace vesparo
