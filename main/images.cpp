#include "main/images.hpp"

#include <string>

#include "common/console.hpp"
#include "common/text.hpp"
#include "diskimage/attach.hpp"
#include "diskimage/create.hpp"
#include "diskimage/drive_file.hpp"
#include "diskimage/imagefile.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/mount.hpp"
#include "host/files.hpp"
#include "link/lines.hpp"
#include "main/browse.hpp"
#include "link/protocol.hpp"
#include "main/imagedir.hpp"
#include "main/state.hpp"
#include "main/switches.hpp"

namespace vesparo {

bool serveImage(const std::string& image) {
    if (const ImageFileCheck check = checkImageFile(image, KindOf(server.bHandle1)); !check.ok()) {
        console::writeln(plainText(check.problem));  // the served image stays
        return false;
    }
    if (image.size() > decltype(TEmuDrive::PCfile)::capacity()) {
        console::writeln("The path " + plainText(image) + " is longer than a drive record holds (" +
                         std::to_string(decltype(TEmuDrive::PCfile)::capacity()) + " characters)");
        return false;
    }
    // The new image is opened (and held) before the old one is let go: a refused
    // switch leaves the drive serving what it served.
    if (const host::Status switched = SwitchImage(server.bHandle1, image); !switched.ok()) {
        console::writeln(plainText(image) + ": " + switched.text);
        return false;
    }
    AttachImage(server.bHandle1, 1, *server.device1, lib.Device[1]->FStype, image);
    InitDxx(server.bHandle1);
    server.sBAMlabel = DriveOf(server.bHandle1).BAMlabel.view();
    return true;
}

std::string blankDiskId() { return "ZK " + std::string(DiskIDcode(server.bHandle1)); }

void createMissingImage() {
    // Only a name that is not there at all gets a blank disk: an image the server cannot
    // read is never overwritten. No name (no /F) counts as there.
    if (server.sImage.empty() || host::entryExists(server.sImage.view())) return;
    CreateDiskImage(server.bHandle1, "VESPARO", blankDiskId());
}

void initializeWithName() {
    const std::uint8_t n = ByteIn();
    console::write("Initialize " + std::to_string(n) + "  ");
    PString<23> pst;
    for (int i = 0; i < n; ++i) pst.push_back(static_cast<char>(ByteIn()));
    console::writeln(screenText(pst.view()));

    const std::size_t colon = pst.view().find(':');
    if (colon == std::string_view::npos || colon + 1 == pst.size()) {
        ByteOut(initReply::done);
        return;
    }
    std::string done;
    const bool chosen = chooseAndServe(pst.view().substr(colon + 1), askedByDrive, done);
    ByteOut(chosen ? initReply::done : initReply::noImage);
}

}  // namespace vesparo
