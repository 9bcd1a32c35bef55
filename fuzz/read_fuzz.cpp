// Mounting and every reading operation of the library on arbitrary images of every
// kind, and the file lookup of a PC directory and of a listing kind on arbitrary
// folder contents: no crash, no sanitizer report, no hang, and not a byte written.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "diskimage/bam.hpp"
#include "diskimage/blockwalk.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/lookup.hpp"
#include "diskimage/mount.hpp"
#include "diskimage/patterns.hpp"
#include "diskimage/sectors.hpp"
#include "fuzz/support.hpp"

namespace {

using namespace vesparo;
using namespace vesparo::fuzz;

// Patterns that every walk meets: any name, a fixed one, one with both wildcards.
const char* const patterns[] = {"*", "?*", "A*B?", "FUZZ"};

void readImage(const ImageInput& input) {
    const std::string path = scratchFolder() + "/read" + std::string(input.kind->extension);
    if (!writeFile(path, input.bytes)) fail("cannot write " + path);
    {
        Session session(path, input.kind->kind);
        const auto h = handleNumber;
        InitDxx(h);
        // The directory, and each entry's chains, read as a validation would.
        std::vector<TDriveHandle> entries;
        FindFirstDxx(h);
        for (FindNextDxx(h); session.drive().DiskStatus == dsNothingPending && entries.size() < 70000; FindNextDxx(h))
            entries.push_back(session.handle());
        for (const TDriveHandle& entry : entries) {
            BlockSet blocks;
            walkChain(h, entry.hTrack, entry.hSector, blocks);
            walkChain(h, entry.hsTrack, entry.hsSector, blocks);
        }
        BlockSet system;
        markSystemBlocks(h, system);
        for (int t = 0; t <= MaxTracks(h) + 1; ++t) {
            for (int s = 0; s <= MaxSectors(h, static_cast<std::uint8_t>(t)) + 1 && s < 256; s += 7) {
                TBAMpos position{};
                SeekBAMentry(h, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s), position);
                SectorIsFree(h, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s));
                Translate2AbsPos(h, t, s);
            }
        }
        for (const char* pattern : patterns) {
            session.handle().hFilename = pattern;
            session.handle().hFiletype = ftAny;
            session.handle().hDrvNum = 1;
            FindFile(h);
        }
        if (!entries.empty()) {
            session.handle().hFilename = entries.back().hFilename.view();
            session.handle().hFiletype = entries.back().hFiletype;
            session.handle().hDrvNum = 3;
            FindFile(h);
        }
    }
    if (readFile(path) != input.bytes) fail("a reading operation changed the image");
}

// The same bytes as a listing file and as a PC directory's file, looked up.
void readFolder(const std::uint8_t* data, std::size_t size) {
    const std::string folder = scratchFolder() + "/folder/";
    std::filesystem::create_directories(folder);
    const std::vector<std::uint8_t> bytes(data, data + size);
    writeFile(folder + "CBM-DIR.TXT", bytes);
    writeFile(folder + "RECORDS.REL", bytes);
    for (TEmutype kind : {EmuCBM, EmuPC}) {
        Session session(folder, kind);
        session.drive().PCfile = "";
        InitDxx(handleNumber);
        for (const char* pattern : patterns) {
            session.handle().hFilename = pattern;
            session.handle().hFiletype = ftAny;
            session.handle().hDrvNum = 3;
            FindFile(handleNumber);
            session.handle().hFilename = pattern;
            session.handle().hFiletype = ftPRG;
            FindFile(handleNumber);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ImageInput input = imageFromInput(data, size);
    if (input.kind == nullptr) return 0;
    readImage(input);
    if ((data[0] & 0xF0) == 0xF0) readFolder(data + 3, size - 3);
    return 0;
}
