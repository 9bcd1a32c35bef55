#include "diskimage/validate.hpp"

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <map>
#include <utility>

#include "diskimage/bam.hpp"
#include "diskimage/blockwalk.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"
#include "diskimage/patterns.hpp"
#include "diskimage/sectors.hpp"

namespace vesparo {
namespace {

constexpr std::size_t coSlots = 8;

std::size_t placeIndex(int track, int sector) { return static_cast<std::size_t>(track) * 256 + sector; }

// How an entry's blocks hang together.
enum class Layout : std::uint8_t {
    chains,     // a chain from each start
    vlir,       // GEOS VLIR: the first chain is an index block naming the records' chains
    partition,  // a 1581 partition: the listed number of consecutive sectors
};

// One directory entry that owns blocks, where it lies and what its chains hold.
struct FileChains {
    std::string name;
    BlockPlace slotSector;
    std::uint8_t slot;
    int listedBlocks;
    std::vector<BlockPlace> starts;  // data, then a REL file's side sectors or a GEOS file's info block
    std::vector<ChainRead> chains;   // from each start, then a VLIR file's records
    Layout layout = Layout::chains;
};

// Where GEOS marks its disks in the header sector, from the label on: the border
// block's place, then the signature.
constexpr std::size_t geosBorderAfterLabel = 27;
constexpr std::size_t geosSignatureAfterLabel = 29;
constexpr std::string_view geosSignature = "GEOS format";
constexpr std::uint8_t geosVlir = 1;      // the structure byte (where a REL file keeps its record length)
constexpr std::uint8_t kindPartition = 5;
constexpr std::size_t vlirRecords = 127;

// Who holds each block: -1 nobody, -2 a system sector, else the file's index.
using Owners = std::vector<int>;
constexpr int ownerNone = -1;
constexpr int ownerSystem = -2;

struct DiskPicture {
    Owners owners = Owners(256 * 256, ownerNone);
    BlockSet system;  // the header, the map sectors and the directory chain
    std::vector<FileChains> files;
    std::vector<Problem> problems;
};

Problem problem(Finding finding, std::string file, BlockPlace place, std::string otherFile = {}, int expected = 0,
                int found = 0) {
    return {finding, std::move(file), place, std::move(otherFile), expected, found};
}

bool readBlock(int H, int track, int sector) {
    ReadSector(static_cast<std::uint8_t>(H), static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector));
    const TEmuDrive& drive = DriveOf(H);
    return drive.LastTrack == track && drive.LastSector == sector;
}

// A GEOS disk keeps a border block that no entry lists.
void markGeosBorder(int H, BlockSet& system) {
    const KindInfo& info = KindOf(H);
    if (info.infoTrack == 0 || !readBlock(H, info.infoTrack, 0)) return;
    const Block256& header = DriveOf(H).dDatablock;
    const std::size_t at = info.labelOffset + geosSignatureAfterLabel;
    if (at + geosSignature.size() > header.size() ||
        !std::equal(geosSignature.begin(), geosSignature.end(), header.begin() + static_cast<std::ptrdiff_t>(at)))
        return;
    const std::uint8_t track = header[info.labelOffset + geosBorderAfterLabel];
    const std::uint8_t sector = header[info.labelOffset + geosBorderAfterLabel + 1];
    if (blockInImage(H, track, sector)) system.set(blockIndex(track, sector));
}

// The header and the map sectors; a track a new image keeps in use as a whole (the
// 1571's track 53) is held too, but its blocks are no finding when marked free.
void markSystem(int H, DiskPicture& picture) {
    markHeaderAndMap(H, picture.system);
    markGeosBorder(H, picture.system);
    for (std::size_t i = 0; i < picture.system.size(); ++i)
        if (picture.system.test(i)) picture.owners[i] = ownerSystem;
    const KindInfo& info = KindOf(H);
    if (info.blank == nullptr || info.blank->reservedTrack == 0) return;
    for (int s = 0; s < sectorCount(info, info.blank->reservedTrack); ++s)
        picture.owners[placeIndex(info.blank->reservedTrack, s)] = ownerSystem;
}

std::string entryName(const std::uint8_t* name) {
    std::string text;
    for (std::size_t i = 0; i < 16 && name[i] != coShiftedSpace; ++i) text.push_back(static_cast<char>(name[i]));
    return text;
}

// A free slot owns nothing; a closed DEL entry with a start owns its chain as any
// file does.
bool ownsBlocks(const TDirEntryDxx& entry) {
    if (entry.Filetype == 0) return false;
    if ((entry.Filetype & ftKindBits) != 0) return true;
    constexpr std::uint8_t closed = 0x80;
    return (entry.Filetype & closed) != 0 && entry.Track_1 != 0;
}

// The sectors of a partition, in the image's order from its first one.
ChainRead partitionArea(int H, BlockPlace start, int count) {
    ChainRead area;
    int track = start.track;
    int sector = start.sector;
    for (int i = 0; i < count; ++i) {
        const BlockPlace at{static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector)};
        if (track > 255 || !blockInImage(H, at.track, at.sector)) {
            area.damage = ChainDamage::leavesDisk;
            area.badLink = at;
            break;
        }
        area.blocks.push_back(at);
        if (++sector >= sectorCount(KindOf(H), track)) {
            sector = 0;
            ++track;
        }
    }
    return area;
}

// A VLIR file's index block lists the first block of each record (track 0: an empty
// record; 0/0: no more records); each record is a chain of its own.
void addVlirRecords(int H, FileChains& file) {
    const std::vector<std::uint8_t> index = file.chains.front().data;
    for (std::size_t r = 0; r < vlirRecords && 2 * r + 1 < index.size(); ++r) {
        const std::uint8_t track = index[2 * r];
        const std::uint8_t sector = index[2 * r + 1];
        if (track == 0 && sector == 0) break;
        if (track != 0) file.chains.push_back(ReadChain(H, track, sector));
    }
}

// The directory chain (system sectors) and the entries that own blocks. The chain is
// taken as far as it is sound; a break is a problem of its own.
void readDirectory(int H, DiskPicture& picture) {
    const TEmuDrive& drive = DriveOf(H);
    const DirChainCheck chain = CheckDirChain(H);
    if (!chain.sound()) {
        Problem broken = problem(Finding::directoryBroken, {}, {chain.linkTrack, chain.linkSector});
        broken.directory = chain;
        picture.problems.push_back(broken);
    }
    // A directory sector that cannot be read stays in use: it may hold entries.
    if (chain.fault == DirChainFault::unreadable) {
        picture.owners[placeIndex(chain.fromTrack, chain.fromSector)] = ownerSystem;
        picture.system.set(placeIndex(chain.fromTrack, chain.fromSector));
    }
    int track = drive.dTrack;
    int sector = drive.dSector;
    std::vector<FileChains> entries;
    for (int passed = 0; passed < chain.sectors; ++passed) {
        picture.owners[placeIndex(track, sector)] = ownerSystem;
        picture.system.set(placeIndex(track, sector));
        if (!readBlock(H, track, sector)) break;
        const Block256 block = drive.dDatablock;
        for (std::size_t slot = 0; slot < coSlots; ++slot) {
            TDirEntryDxx entry{};
            std::memcpy(&entry, &block[SlotOfs(static_cast<std::uint8_t>(slot))], sizeof entry);
            if (!ownsBlocks(entry)) continue;
            FileChains file{entryName(entry.FName),
                            {std::uint8_t(track), std::uint8_t(sector)},
                            static_cast<std::uint8_t>(slot),
                            entry.Lo_Size + 256 * entry.Hi_Size,
                            {{entry.Track_1, entry.Sector_1}},
                            {}};
            const std::uint8_t kind = entry.Filetype & ftKindBits;
            const bool geos = entry.Unused[0] != 0;  // its GEOS file type: 0 for a file GEOS never wrote
            if (kind == ftKindREL) {
                file.starts.push_back({entry.TSideSec, entry.SSideSec});
            } else if (kind == kindPartition && KindOf(H).partitions) {
                file.layout = Layout::partition;
            } else if (geos) {
                if (entry.RecLength == geosVlir) file.layout = Layout::vlir;
                if (entry.TSideSec != 0) file.starts.push_back({entry.TSideSec, entry.SSideSec});
            }
            entries.push_back(std::move(file));
        }
        track = block[0];
        sector = block[1];
    }
    // Follow the chains only now: reading them uses the drive's buffer.
    for (FileChains& file : entries) {
        if (file.layout == Layout::partition) {
            file.chains.push_back(partitionArea(H, file.starts.front(), file.listedBlocks));
        } else {
            for (const BlockPlace& start : file.starts) file.chains.push_back(ReadChain(H, start.track, start.sector));
        }
        if (file.layout == Layout::vlir) addVlirRecords(H, file);
        picture.files.push_back(std::move(file));
    }
}

void checkChains(DiskPicture& picture) {
    for (std::size_t i = 0; i < picture.files.size(); ++i) {
        const FileChains& file = picture.files[i];
        int blocks = 0;
        for (const ChainRead& chain : file.chains) {
            blocks += static_cast<int>(chain.blocks.size());
            for (const BlockPlace& b : chain.blocks) {
                int& owner = picture.owners[placeIndex(b.track, b.sector)];
                if (owner == ownerNone) {
                    owner = static_cast<int>(i);
                    continue;
                }
                const std::string other = owner == ownerSystem ? std::string{} : picture.files[owner].name;
                picture.problems.push_back(problem(Finding::crossLinked, file.name, b, other));
            }
            if (chain.damage != ChainDamage::none) {
                const Finding finding = chain.damage == ChainDamage::loops        ? Finding::chainLoops
                                        : chain.damage == ChainDamage::leavesDisk ? Finding::chainLeavesDisk
                                                                                  : Finding::chainUnreadable;
                picture.problems.push_back(problem(finding, file.name, chain.badLink));
            }
        }
        if (blocks != file.listedBlocks)
            picture.problems.push_back(problem(Finding::wrongBlockCount, file.name, {}, {}, blocks, file.listedBlocks));
    }
}

void checkMap(int H, DiskPicture& picture) {
    const KindInfo& info = KindOf(H);
    const auto h = static_cast<std::uint8_t>(H);
    const TEmuDrive& drive = DriveOf(H);
    for (int t = 1; t <= MaxTracks(H); ++t) {
        MapSpot spot{};
        if (!locateInMap(info, drive.dTrack, MaxTracks(H), t, 0, spot)) continue;
        int freeBits = 0;
        for (int s = 0; s < sectorCount(info, t); ++s) {
            const bool free = SectorIsFree(h, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s));
            freeBits += free;
            const int owner = picture.owners[placeIndex(t, s)];
            const BlockPlace place{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s)};
            if (free && owner >= 0)
                picture.problems.push_back(problem(Finding::fileBlockFree, picture.files[owner].name, place));
            else if (free && picture.system.test(placeIndex(t, s)))
                picture.problems.push_back(problem(Finding::systemBlockFree, {}, place));
            else if (!free && owner == ownerNone)
                picture.problems.push_back(problem(Finding::lostBlock, {}, place));
        }
        if (!spot.hasCount) continue;
        readBlock(H, spot.countTrack, spot.countSector);
        const int count = drive.dDatablock[spot.countByte];
        if (count != freeBits)
            picture.problems.push_back(
                problem(Finding::wrongFreeCount, {}, {static_cast<std::uint8_t>(t), 0}, {}, freeBits, count));
    }
}

DiskPicture pictureOf(int H) {
    DiskPicture picture;
    markSystem(H, picture);
    readDirectory(H, picture);
    checkChains(picture);
    return picture;
}

// Map sectors read once, changed in memory and written back together.
using MapSectors = std::map<std::pair<int, int>, Block256>;

Block256* mapSector(int H, MapSectors& sectors, int track, int sector) {
    const auto key = std::make_pair(track, sector);
    auto it = sectors.find(key);
    if (it != sectors.end()) return &it->second;
    if (!readBlock(H, track, sector)) return nullptr;
    return &sectors.emplace(key, DriveOf(H).dDatablock).first->second;
}

}  // namespace

std::vector<Problem> ValidateDxx(int H) {
    DiskPicture picture = pictureOf(H);
    checkMap(H, picture);
    return std::move(picture.problems);
}

bool RebuildMap(int H) {
    const DiskPicture picture = pictureOf(H);
    const KindInfo& info = KindOf(H);
    TEmuDrive& drive = DriveOf(H);
    MapSectors sectors;
    for (int t = 1; t <= MaxTracks(H); ++t) {
        MapSpot spot{};
        if (!locateInMap(info, drive.dTrack, MaxTracks(H), t, 0, spot)) continue;
        Block256* bits = mapSector(H, sectors, spot.bit.Track, spot.bit.Sector);
        if (bits == nullptr) return false;
        const int count = sectorCount(info, t);
        // The whole bitmap of the track: a bit for each sector, bits past the last clear.
        for (int s = 0; s < count; s += 8) (*bits)[spot.bit.bByt + s / 8] = 0;
        int free = 0;
        for (int s = 0; s < count; ++s) {
            if (picture.owners[placeIndex(t, s)] != ownerNone) continue;
            (*bits)[spot.bit.bByt + s / 8] |= Power2[s % 8];
            ++free;
        }
        if (!spot.hasCount) continue;
        Block256* counts = mapSector(H, sectors, spot.countTrack, spot.countSector);
        if (counts == nullptr) return false;
        (*counts)[spot.countByte] = static_cast<std::uint8_t>(free);
    }
    const auto h = static_cast<std::uint8_t>(H);
    for (const auto& [place, block] : sectors) {
        drive.dDatablock = block;
        WriteSector(h, static_cast<std::uint8_t>(place.first), static_cast<std::uint8_t>(place.second));
        if (drive.LastTrack != place.first || drive.LastSector != place.second) return false;
    }
    // Block counts as the chains have them.
    for (const FileChains& file : picture.files) {
        int blocks = 0;
        for (const ChainRead& chain : file.chains) blocks += static_cast<int>(chain.blocks.size());
        if (blocks == file.listedBlocks) continue;
        if (!readBlock(H, file.slotSector.track, file.slotSector.sector)) return false;
        const std::size_t at = SlotOfs(file.slot);
        drive.dDatablock[at + offsetof(TDirEntryDxx, Lo_Size)] = static_cast<std::uint8_t>(blocks & 0xFF);
        drive.dDatablock[at + offsetof(TDirEntryDxx, Hi_Size)] = static_cast<std::uint8_t>(blocks >> 8);
        WriteSector(h, file.slotSector.track, file.slotSector.sector);
        if (drive.LastTrack != file.slotSector.track) return false;
    }
    return true;
}

}  // namespace vesparo
