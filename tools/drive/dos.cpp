#include "tools/drive/dos.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>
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
constexpr std::size_t blockData = 254;       // data bytes of a block after its link
constexpr int fileInterleave = 10;           // sectors between two blocks of a file
constexpr int directoryInterleave = 3;       // between two directory sectors
constexpr std::uint8_t closedPrg = 0x82;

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

// The map in the header sector as the drive read it: per track a free count and three
// bytes with a bit per sector (set: free).
class DiskMap {
public:
    explicit DiskMap(SectorBytes& header) : header_(header) {}

    bool isFree(int track, int sector) const { return (bits(track)[sector / 8] & (1u << (sector % 8))) != 0; }
    bool hasFree(int track) const { return freeSectorFrom(track, 0) >= 0; }
    // The first free sector from `from` on, wrapping round the track; -1 for none.
    int freeSectorFrom(int track, int from) const {
        const int sectors = sectorsOf(track);
        for (int i = 0; i < sectors; ++i)
            if (isFree(track, (from + i) % sectors)) return (from + i) % sectors;
        return -1;
    }
    void allocate(int track, int sector) {
        bits(track)[sector / 8] = static_cast<std::uint8_t>(bits(track)[sector / 8] & ~(1u << (sector % 8)));
        --entry(track)[0];
    }

private:
    std::uint8_t* entry(int track) const {
        return header_.data() + mapOffset + 4 * static_cast<std::size_t>(track - 1);
    }
    std::uint8_t* bits(int track) const { return entry(track) + 1; }
    SectorBytes& header_;
};

// The blocks for a file of `count` blocks, allocated in `map`: the first on the track
// nearest the directory track (below it first) from sector 0; each next one on the same
// track `fileInterleave` sectors on, or on the next track further from the directory
// track once that one is full, and past the last track on one side, on the other side
// outward from the directory track. Empty when the disk has fewer free blocks.
std::vector<Place> allocateFile(DiskMap& map, std::size_t count) {
    std::vector<Place> blocks;
    int track = 0;
    for (int distance = 1; distance < trackCount && track == 0; ++distance)
        for (const int candidate : {headerTrack - distance, headerTrack + distance})
            if (candidate >= 1 && candidate <= trackCount && map.hasFree(candidate)) {
                track = candidate;
                break;
            }
    if (track == 0) return {};
    int sector = map.freeSectorFrom(track, 0);
    for (;;) {
        map.allocate(track, sector);
        blocks.push_back({track, sector});
        if (blocks.size() == count) return blocks;
        int tried = 0;
        while (!map.hasFree(track)) {
            if (++tried == trackCount) return {};
            track += track < headerTrack ? -1 : 1;
            if (track < 1)
                track = headerTrack + 1;
            else if (track > trackCount)
                track = headerTrack - 1;
        }
        sector = map.freeSectorFrom(track, (sector + fileInterleave) % sectorsOf(track));
    }
}

struct DirectorySector {
    Place place;
    SectorBytes bytes;
};

// Every sector of the directory chain, in order. A chain through the header sector is
// refused: an entry written there would be lost to the map written after it.
std::vector<DirectorySector> readDirectory(DriveJobs& drive) {
    std::vector<DirectorySector> sectors;
    ChainWalk chain("the directory chain");
    int track = headerTrack, sector = firstDirectorySector;
    while (track != 0) {
        chain.enter(track, sector);
        if (track == headerTrack && sector == 0)
            throw DriveError("the directory chain runs through the header sector 18/0");
        sectors.push_back({{track, sector},
                           drive.readBlock(static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector))});
        track = sectors.back().bytes[0];
        sector = sectors.back().bytes[1];
    }
    return sectors;
}

void writeBlock(DriveJobs& drive, const Place& place, const SectorBytes& bytes) {
    drive.writeBlock(static_cast<std::uint8_t>(place.first), static_cast<std::uint8_t>(place.second), bytes);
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

std::size_t saveFile(DriveJobs& drive, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    if (name.empty() || name.size() > nameLength ||
        name.find_first_of(std::string_view("*?,:=\"\xA0")) != std::string::npos)
        throw DriveError("33, SYNTAX ERROR: a file name has 1 to 16 characters, none of * ? , : = \" or $A0");
    SectorBytes header = drive.readBlock(headerTrack, 0);
    DiskMap map(header);
    std::vector<DirectorySector> directory = readDirectory(drive);

    std::uint8_t padded[nameLength];
    std::fill(std::begin(padded), std::end(padded), shiftedSpace);
    std::copy(name.begin(), name.end(), padded);
    DirectorySector* entrySector = nullptr;
    std::size_t entryAt = 0;
    for (DirectorySector& sector : directory)
        for (std::size_t at = 0; at < sector.bytes.size(); at += entrySize) {
            const std::uint8_t* entry = sector.bytes.data() + at;
            if (entry[2] != 0 && std::equal(padded, padded + nameLength, entry + 5))
                throw DriveError("63, FILE EXISTS: " + name);
            if (entry[2] == 0 && entrySector == nullptr) {
                entrySector = &sector;
                entryAt = at;
            }
        }

    // A full directory grows by a sector of the directory track, three on from its last.
    const bool newDirectorySector = entrySector == nullptr;
    if (newDirectorySector) {
        const Place last = directory.back().place;
        const int sector =
            map.freeSectorFrom(headerTrack, (last.second + directoryInterleave) % sectorsOf(headerTrack));
        if (sector < 0) throw DriveError("72, DISK FULL: the directory has no room for another entry");
        map.allocate(headerTrack, sector);
        directory.back().bytes[0] = headerTrack;
        directory.back().bytes[1] = static_cast<std::uint8_t>(sector);
        directory.push_back({{headerTrack, sector}, SectorBytes{}});
        directory.back().bytes[1] = 0xFF;
        entrySector = &directory.back();
        entryAt = 0;
    }

    const std::size_t count = bytes.empty() ? 1 : (bytes.size() + blockData - 1) / blockData;
    const std::vector<Place> blocks = allocateFile(map, count);
    if (blocks.empty()) throw DriveError("72, DISK FULL: " + name + " takes " + std::to_string(count) + " blocks");

    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SectorBytes block{};
        const std::size_t from = i * blockData;
        const std::size_t size = std::min(blockData, bytes.size() - std::min(from, bytes.size()));
        if (i + 1 < blocks.size()) {
            block[0] = static_cast<std::uint8_t>(blocks[i + 1].first);
            block[1] = static_cast<std::uint8_t>(blocks[i + 1].second);
        } else {
            block[1] = static_cast<std::uint8_t>(size + 1);  // the position of the last byte used
        }
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), size, block.begin() + 2);
        writeBlock(drive, blocks[i], block);
    }

    std::uint8_t* entry = entrySector->bytes.data() + entryAt;
    std::fill(entry + 2, entry + entrySize, std::uint8_t{0});
    entry[2] = closedPrg;
    entry[3] = static_cast<std::uint8_t>(blocks.front().first);
    entry[4] = static_cast<std::uint8_t>(blocks.front().second);
    std::copy(std::begin(padded), std::end(padded), entry + 5);
    entry[30] = static_cast<std::uint8_t>(count);
    entry[31] = static_cast<std::uint8_t>(count >> 8);
    writeBlock(drive, entrySector->place, entrySector->bytes);
    if (newDirectorySector) {
        const DirectorySector& linking = directory[directory.size() - 2];
        writeBlock(drive, linking.place, linking.bytes);
    }
    drive.writeBlock(headerTrack, 0, header);
    return count;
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
