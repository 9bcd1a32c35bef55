#include "tools/drive/dos.hpp"

#include <cstdio>
#include <set>
#include <utility>

#include "diskimage/listing.hpp"

namespace vesparo {

namespace {

constexpr std::uint8_t headerTrack = 18;
constexpr std::uint8_t firstDirectorySector = 1;
constexpr int trackCount = 35;      // formatted by "new", counted in the map
constexpr int lastTrackReached = 40;  // the head reaches tracks 36 to 40 of a 40-track disk
constexpr std::uint8_t shiftedSpace = 0xA0;
constexpr std::size_t mapOffset = 4;         // 4 bytes per track from here
constexpr std::size_t nameOffset = 0x90;     // disk name, 16 bytes
constexpr std::size_t idOffset = 0xA2;       // ID, shifted space, DOS type
constexpr std::size_t entrySize = 32;
constexpr std::size_t nameLength = 16;

int sectorsOf(int track) {
    if (track <= 17) return 21;
    if (track <= 24) return 19;
    if (track <= 30) return 18;
    return 17;  // tracks 31 to 40
}

using Place = std::pair<int, int>;

// Follows chains of blocks and refuses links that leave the disk or come back.
class ChainWalk {
public:
    explicit ChainWalk(const char* what) : what_(what) {}
    void enter(int track, int sector) {
        if (track < 1 || track > lastTrackReached || sector < 0 || sector >= sectorsOf(track))
            throw DriveError(std::string(what_) + " leads to track " + std::to_string(track) + " sector " +
                             std::to_string(sector) + ", which is not on the disk");
        if (!visited_.insert({track, sector}).second)
            throw DriveError(std::string(what_) + " loops: it comes back to track " + std::to_string(track) +
                             " sector " + std::to_string(sector));
    }

private:
    const char* what_;
    std::set<Place> visited_;
};

std::size_t nameSize(const std::uint8_t* name) {
    std::size_t n = 0;
    while (n < nameLength && name[n] != shiftedSpace) ++n;
    return n;
}

bool matches(const std::string& pattern, const std::uint8_t* name, std::size_t size) {
    std::size_t i = 0;
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == '*') return true;
        if (i >= size || (pattern[i] != '?' && static_cast<std::uint8_t>(pattern[i]) != name[i])) return false;
    }
    return i == size;
}

std::string entryLine(const std::uint8_t* entry) {
    const unsigned blocks = entry[30] | (entry[31] << 8);
    return ListingEntry(blocks, std::string_view(reinterpret_cast<const char*>(entry + 5), nameLength), entry[2]);
}

// Calls `visit(entry)` for every used entry of the directory chain.
template <class Visit>
void walkDirectory(DriveJobs& drive, Visit visit) {
    ChainWalk chain("the directory chain");
    int track = headerTrack, sector = firstDirectorySector;
    while (track != 0) {
        chain.enter(track, sector);
        const SectorBytes block = drive.readBlock(static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector));
        for (std::size_t at = 0; at < block.size(); at += entrySize)
            if (block[at + 2] != 0 && visit(block.data() + at)) return;
        track = block[0];
        sector = block[1];
    }
}

}  // namespace

std::vector<std::string> listDirectory(DriveJobs& drive) {
    const SectorBytes header = drive.readBlock(headerTrack, 0);
    std::vector<std::string> lines;
    const auto* headerText = reinterpret_cast<const char*>(header.data());
    lines.push_back(ListingHeader(std::string_view(headerText + nameOffset, nameLength),
                                  std::string_view(headerText + idOffset, 5)));
    walkDirectory(drive, [&](const std::uint8_t* entry) {
        lines.push_back(entryLine(entry));
        return false;
    });
    unsigned free = 0;
    for (int track = 1; track <= trackCount; ++track)
        if (track != headerTrack) free += header[mapOffset + 4 * static_cast<std::size_t>(track - 1)];
    lines.push_back(ListingFooter(free));
    return lines;
}

std::vector<std::uint8_t> loadFile(DriveJobs& drive, const std::string& name) {
    int track = -1, sector = -1;
    walkDirectory(drive, [&](const std::uint8_t* entry) {
        if (!matches(name, entry + 5, nameSize(entry + 5))) return false;
        track = entry[3];
        sector = entry[4];
        return true;
    });
    if (track < 0) throw DriveError("file not found: " + name);
    std::vector<std::uint8_t> bytes;
    ChainWalk chain("the file's block chain");
    for (;;) {
        chain.enter(track, sector);
        const SectorBytes block = drive.readBlock(static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector));
        if (block[0] == 0) {
            // Last block: byte 1 is the position of its last used byte.
            const std::size_t end = block[1] >= 1 ? std::size_t{block[1]} + 1 : 2;
            bytes.insert(bytes.end(), block.begin() + 2, block.begin() + static_cast<std::ptrdiff_t>(end));
            return bytes;
        }
        bytes.insert(bytes.end(), block.begin() + 2, block.end());
        track = block[0];
        sector = block[1];
    }
}

// The header and map sector of a freshly formatted disk.
static SectorBytes blankHeaderSector(const std::string& name, const std::string& id) {
    SectorBytes block{};
    block[0] = headerTrack;
    block[1] = firstDirectorySector;
    block[2] = 'A';  // DOS version
    for (int track = 1; track <= trackCount; ++track) {
        const int sectors = sectorsOf(track);
        std::uint32_t freeMap = (1u << sectors) - 1;
        int freeCount = sectors;
        if (track == headerTrack) {
            freeMap &= ~0x3u;  // header and first directory sector in use
            freeCount -= 2;
        }
        std::uint8_t* entry = block.data() + mapOffset + 4 * static_cast<std::size_t>(track - 1);
        entry[0] = static_cast<std::uint8_t>(freeCount);
        entry[1] = static_cast<std::uint8_t>(freeMap);
        entry[2] = static_cast<std::uint8_t>(freeMap >> 8);
        entry[3] = static_cast<std::uint8_t>(freeMap >> 16);
    }
    for (std::size_t i = nameOffset; i < 0xAB; ++i) block[i] = shiftedSpace;
    for (std::size_t i = 0; i < name.size() && i < nameLength; ++i)
        block[nameOffset + i] = static_cast<std::uint8_t>(name[i]);
    block[idOffset] = static_cast<std::uint8_t>(id[0]);
    block[idOffset + 1] = static_cast<std::uint8_t>(id[1]);
    block[idOffset + 3] = '2';  // DOS type 2A
    block[idOffset + 4] = 'A';
    return block;
}

void newDisk(DriveJobs& drive, const std::string& name, const std::string& id) {
    if (id.size() != 2) throw DriveError("a disk ID has two characters");
    for (int track = 1; track <= trackCount; ++track)
        drive.formatTrack(static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(id[0]),
                          static_cast<std::uint8_t>(id[1]));
    drive.writeBlock(headerTrack, 0, blankHeaderSector(name, id));
    SectorBytes directory{};
    directory[1] = 0xFF;
    drive.writeBlock(headerTrack, firstDirectorySector, directory);
}

}  // namespace vesparo
