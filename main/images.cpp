#include "main/images.hpp"

#include <string>

#include "common/console.hpp"
#include "common/text.hpp"
#include "diskimage/create.hpp"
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
    if (const host::Status switched = server.disk1.switchTo(std::move(chosen.file), chosen.path); !switched.ok()) {
        console::writeln(plainText(chosen.path) + ": " + switched.text);
        return false;
    }
    InitDxx(server.disk1.handle());
    server.sBAMlabel = DriveOf(server.disk1.handle()).BAMlabel.view();
    return true;
}

std::size_t directoryCapacity() { return static_cast<std::size_t>(ListingCapacity(KindOf(server.disk1.handle()))); }

std::string blankDiskId() { return "ZK " + std::string(DiskIDcode(server.disk1.handle())); }

void createMissingImage() { CreateDiskImage(server.disk1.handle(), "VESPARO", blankDiskId()); }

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
