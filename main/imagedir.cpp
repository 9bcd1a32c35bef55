#include "main/imagedir.hpp"

#include "common/console.hpp"
#include "common/text.hpp"
#include "diskimage/addentry.hpp"
#include "diskimage/attach.hpp"
#include "diskimage/create.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/patterns.hpp"
#include "host/files.hpp"
#include "link/lines.hpp"
#include "main/images.hpp"
#include "main/startup.hpp"
#include "main/state.hpp"

namespace vesparo {
namespace {

// Files of every kind, no folders.
constexpr std::uint8_t searchAttributes = host::attrReadOnly | host::attrHidden | host::attrSystem | host::attrArchive;
constexpr std::size_t listedNameLength = 16;

}  // namespace

void setUpDirectoryImageDevice() {
    lib.DriveHandles[server.bHandle2].hFilename = dirImageName;
    AttachImage(server.bHandle2, 2, *server.device2, lib.Device[1]->FStype, dirImageName);
}

void switchOffDirectoryImages() { server.boDirImages = false; }

std::vector<std::string> servedImages() {
    const std::string_view extension = DxxExtension(server.bHandle1);
    if (extension.empty()) return {};  // a kind without image files (an inactive drive type)
    std::vector<host::DirEntry> found;
    host::findFiles(".", "*" + std::string(extension), searchAttributes, found);
    std::vector<std::string> names;
    for (const host::DirEntry& entry : found) names.push_back(entry.name);
    return names;
}

std::string listedImageName(const std::string& fileName) { return upper(fileName).substr(0, listedNameLength); }

void buildImageDirectory() {
    pBusyOut(L);
    console::writeln("Directory of available images...");
    server.boDirImages = true;
    server.boDir0 = false;
    server.boDir1 = false;

    const std::string extension(DxxExtension(server.bHandle1));
    const std::string label = (extension.empty() ? std::string() : extension.substr(1)) + " IMAGE";
    CreateDiskImage(server.bHandle2, label, blankDiskId());

    const std::vector<std::string> images = servedImages();
    TDriveHandle& handle = lib.DriveHandles[server.bHandle2];
    std::size_t listed = 0;
    for (; listed < images.size(); ++listed) {
        handle.hFiletype = ftPRG;
        handle.hFilename = listedImageName(images[listed]);
        if (AddDirEntry(server.bHandle2)) continue;
        // Two images alike in their first 16 characters: the first one listed wins.
        if (DriveOf(server.bHandle2).DiskStatus == dsFileExists) continue;
        break;  // the directory track is full
    }
    if (listed < images.size())
        console::writeln(std::to_string(images.size() - listed) + " images left out: the directory is full");
    pBusyOut(H);
}

std::uint8_t readHandleForSector() {
    if (!server.boDirImages) return server.bHandle1;
    const int T = server.iTrack;
    const int S = server.bSector;
    std::uint8_t h = server.bHandle1;
    if (T != DIRtrack(1) || (S == 0 && server.boDir0) || (S == 1 && server.boDir1)) {
        server.boDirImages = false;
    } else {
        // The directory image's own header gives the listing its title.
        h = server.bHandle2;
        if (S == 0) server.boDir0 = true;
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
