#include "main/images.hpp"

#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/text.hpp"
#include "diskimage/create.hpp"
#include "diskimage/imagefile.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/mount.hpp"
#include "host/files.hpp"
#include "link/lines.hpp"
#include "main/imagedir.hpp"
#include "main/state.hpp"

namespace vesparo {
namespace {

constexpr std::uint8_t replyDone = 0;
constexpr std::uint8_t replyNoImage = 1;

// A name that stays inside the served directory: no separator, no NUL that would cut
// the name short (".D64" follows it, so no name climbs out without a separator).
bool staysInServedDirectory(std::string_view name) {
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The image file an Initialize names, as it is named on disk: the image itself when it
// exists (ignoring case), else the first listed image whose directory name (its
// upper-cased name cut to 16 characters) is exactly the name given. Empty when none.
std::string imageForName(const std::string& fileName, std::string_view listedName) {
    if (host::exists(fileName)) return host::resolveName(fileName);
    for (const std::string& image : servedImages())
        if (listedImageName(image) == upper(listedName)) return image;
    return {};
}

}  // namespace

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
        ByteOut(replyDone);
        return;
    }
    const std::string name(pst.view().substr(colon + 1));
    pst = name + ".D64";
    const std::string image = staysInServedDirectory(name) ? imageForName(pst.str(), name) : std::string();
    TEmuDrive& drive = lib.Device[1]->Drv[0];
    if (image.empty() || image.size() > drive.PCfile.capacity()) {
        ByteOut(replyNoImage);
        return;
    }
    if (const host::Status switched = SwitchImage(server.bHandle1, image); !switched.ok()) {
        console::writeln(screenText(image) + ": " + switched.text);
        ByteOut(replyNoImage);
        return;
    }
    drive.sDirPath = std::string(1, chCsep);
    InitDxx(server.bHandle1);
    server.sBAMlabel = drive.BAMlabel.view();
    ByteOut(replyDone);
}

}  // namespace vesparo
