#include "fuzz/support.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "diskimage/attach.hpp"
#include "diskimage/kinds.hpp"

namespace vesparo::fuzz {

namespace {

constexpr TEmutype imageKinds[] = {Emu1541, Emu1571, Emu1581, Emu8050, Emu3040, Emu4040, Emu8250, EmuD16};

// Where the system part of an input goes: sector 0 of the first track holding the
// header or a map sector (the 8050 keeps its map on the track before its header).
std::size_t systemOffset(const KindInfo& info) {
    int first = info.infoTrack;
    for (const MapArea& area : info.map->areas)
        if (area.mapTrack != 0) first = std::min<int>(first, area.mapTrack);
    std::size_t sectors = 0;
    for (const Zone& z : info.zones) {
        const int last = std::min<int>(z.lastTrack, first - 1);
        if (last >= z.firstTrack) sectors += static_cast<std::size_t>(last - z.firstTrack + 1) * z.sectors;
    }
    return sectors * 256;
}

}  // namespace

const std::string& scratchFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesparo-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary folder");
        return pattern;
    }();
    return folder;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::remove(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

ImageInput imageFromInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return {nullptr, {}};
    const KindInfo& info = kindInfo(imageKinds[data[0] & 7]);
    // A whole D16 is 16 MB, too slow to write at every run: its images are short.
    const bool shortImage = (data[0] & 8) != 0 || info.kind == EmuD16;
    const std::size_t split = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
    const std::uint8_t* systemPart = data + 3;
    const std::uint8_t* filePart = systemPart + split;
    const std::size_t fileSize = size - 3 - split;
    const std::size_t full = static_cast<std::size_t>(fullImageSectors(info)) * 256;
    const std::size_t at = systemOffset(info);
    std::vector<std::uint8_t> bytes(full, 0);
    std::copy_n(filePart, std::min(fileSize, full), bytes.begin());
    const std::size_t laid = std::min(split, full - at);
    std::copy_n(systemPart, laid, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    // A short image ends on a sector boundary.
    if (shortImage) bytes.resize((std::max(at + laid, std::min(fileSize, full)) + 255) / 256 * 256);
    return {&info, std::move(bytes)};
}

Session::Session(const std::string& path, TEmutype kind) : device_(std::make_unique<TEmuDevice>()) {
    resetLibrary();
    lib.DriveHandles[handleNumber].hFilename = "FUZZ";
    AttachImage(handleNumber, deviceNumber, *device_, kind, path);
    // A PC-directory kind serves the folder itself.
    if (kindInfo(kind).isPcDirectory) device_->Drv[0].sDirPath = path;
}

Session::~Session() { resetLibrary(); }

void fail(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace vesparo::fuzz
