#include "main/imagedir.hpp"

#include "common/console.hpp"
#include "common/text.hpp"
#include "diskimage/attach.hpp"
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

std::uint8_t entryType(BrowseItem::Kind kind) {
    switch (kind) {
        case BrowseItem::image:
        case BrowseItem::swapList: return typeClosedPrg;
        case BrowseItem::nextPage: return typeClosedDel;
        default: return typeClosedUsr;  // folders and ".."
    }
}

// The directory image opened for writing: in the root when it can be written there,
// else in the private folder. `path` receives where; false with `why` when neither.
bool openDirectoryImage(host::File& file, std::string& path, std::string& why) {
    file = host::File::createNoFollow(dirImageName);
    if (file.isOpen()) {
        path = dirImageName;
        return true;
    }
    const std::string rootFailure = file.status().text;
    host::Status status;
    if (privateFolder.empty()) privateFolder = host::makePrivateFolder(status);
    if (privateFolder.empty()) {
        why = std::string(dirImageName) + " cannot be written here (" + rootFailure + ") nor in a folder of our own (" +
              status.text + ")";
        return false;
    }
    path = host::joinPath(privateFolder, dirImageName);
    file = host::File::createNoFollow(path);
    if (!file.isOpen()) {
        why = std::string(dirImageName) + " cannot be written here (" + rootFailure + ") nor in " + path + " (" +
              file.status().text + ")";
        return false;
    }
    console::writeln(std::string(dirImageName) + " cannot be written here (" + rootFailure + "): it is kept in " +
                     privateFolder);
    return true;
}

}  // namespace

void setUpDirectoryImageDevice() {
    lib.DriveHandles[server.bHandle2].hFilename = dirImageName;
    AttachImage(server.bHandle2, 2, *server.device2, lib.Device[1]->FStype, dirImageName);
}

void switchOffDirectoryImages() { server.boDirImages = false; }

std::size_t directoryCapacity() { return static_cast<std::size_t>(ListingCapacity(KindOf(server.bHandle1))); }

bool writeImageDirectory(std::string& why) {
    const KindInfo& kind = KindOf(server.bHandle1);
    const std::string extension(kind.extension);
    const std::size_t capacity = directoryCapacity();
    if (extension.empty() || capacity == 0) {
        why = "the drive type has no disk images";
        return false;
    }
    host::File file;
    std::string path;
    if (!openDirectoryImage(file, path, why)) return false;
    if (path.size() > decltype(TEmuDrive::PCfile)::capacity()) {
        why = path + " is longer than a drive record holds";
        return false;
    }

    // Built in the root, the directory image is one of the root's images.
    std::size_t notImages = 0;
    const std::vector<BrowseItem> items = listCurrentFolder(
        kind, notImages, path == dirImageName ? std::string_view(dirImageName) : std::string_view());
    if (notImages > 0)
        console::writeln(std::to_string(notImages) + (notImages == 1 ? " file" : " files") + " left out: not " +
                         std::string(kind.name) + " images of " + acceptedSizesText(kind));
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
    if (file.write(bytes.data(), bytes.size()) != bytes.size() || !file.close()) {
        why = path + ": " + file.status().text;
        return false;
    }
    return AttachImage(server.bHandle2, 2, *server.device2, kind.kind, path);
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
    if (!server.boDirImages) return server.bHandle1;
    const int T = server.iTrack;
    const int S = server.bSector;
    std::uint8_t h = server.bHandle1;
    if (T != DIRtrack(1) || (S == 0 && server.boDir0) || (S == 1 && server.boDir1)) {
        server.boDirImages = false;
    } else {
        // The header comes from the served disk: the block map a drive keeps from the
        // listing must be that disk's, or its next save would allocate from another map.
        if (S == 0)
            server.boDir0 = true;
        else
            h = server.bHandle2;
        server.boDir1 = S == 1;
    }
    DriveOf(h).LastTrack = 0;
    return h;
}

void copyDirectorySector() {
    if (!server.boDirImages) return;
    const Block256& sector = DriveOf(server.bHandle2).dDatablock;
    TEmuDrive& drive1 = DriveOf(server.bHandle1);
    if (sector[0] == 0) server.boDirImages = false;  // the last sector of the chain
    drive1.dDatablock = sector;
    drive1.LastTrack = 0;  // device 1's buffer now holds a sector of another image
}

}  // namespace vesparo
