#include "main/images.hpp"

#include <string>

#include "common/console.hpp"
#include "common/text.hpp"
#include "diskimage/attach.hpp"
#include "diskimage/create.hpp"
#include "diskimage/drive_file.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/listing_image.hpp"
#include "diskimage/mount.hpp"
#include "host/files.hpp"
#include "link/lines.hpp"
#include "main/browse.hpp"
#include "link/protocol.hpp"
#include "main/state.hpp"
#include "main/switches.hpp"

namespace vesparo {

// Device 1 serves the chosen image from now on, by the descriptor it was chosen by.
// The new image is held before the old one is let go: a refused switch leaves the
// drive serving what it served.
bool serveImage(Chosen& chosen) {
    if (const host::Status switched = ServeImageFile(server.bHandle1, std::move(chosen.file), chosen.path);
        !switched.ok()) {
        console::writeln(plainText(chosen.path) + ": " + switched.text);
        return false;
    }
    AttachImage(server.bHandle1, 1, *server.device1, lib.Device[1]->FStype, RecordName(chosen.path));
    InitDxx(server.bHandle1);
    server.sBAMlabel = DriveOf(server.bHandle1).BAMlabel.view();
    return true;
}

std::size_t directoryCapacity() { return static_cast<std::size_t>(ListingCapacity(KindOf(server.bHandle1))); }

std::string blankDiskId() { return "ZK " + std::string(DiskIDcode(server.bHandle1)); }

void createMissingImage() { CreateDiskImage(server.bHandle1, "VESPARO", blankDiskId()); }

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
