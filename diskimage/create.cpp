#include "diskimage/create.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "common/pstring.hpp"
#include "diskimage/bam.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"
#include "diskimage/sectors.hpp"
#include "host/files.hpp"

namespace vesparo {
namespace {

constexpr std::uint8_t shiftedSpace = 0xA0;
constexpr std::size_t labelFieldLength = 18;

struct Texts {
    PString<16> label;
    PString<16> id;  // ID, separator, DOS type
};

std::uint8_t idChar(const Texts& texts, std::size_t i) {
    return i < texts.id.size() ? static_cast<std::uint8_t>(texts.id[i]) : shiftedSpace;
}

// Header: link, DOS version byte, label padded with $A0, the ID field (a space as
// separator becomes $A0), $A0 filler.
void buildHeader(const KindInfo& info, const Texts& texts, Block256& b) {
    const NewImage& blank = *info.blank;
    b[0] = blank.headerLinkTrack;
    b[1] = blank.headerLinkSector;
    b[2] = blank.headerVersion;
    b[3] = blank.headerByte3;
    std::size_t at = info.labelOffset;
    for (std::size_t i = 0; i < labelFieldLength; ++i, ++at)
        b[at] = i < texts.label.size() ? static_cast<std::uint8_t>(texts.label[i]) : shiftedSpace;
    if (blank.idFieldSize == 5) {
        b[at++] = idChar(texts, 0);
        b[at++] = idChar(texts, 1);
        b[at++] = idChar(texts, 2) == ' ' ? shiftedSpace : idChar(texts, 2);
    }
    b[at++] = idChar(texts, 3);
    b[at++] = idChar(texts, 4);
    for (int i = 0; i < blank.fillerAfterId; ++i) b[at++] = shiftedSpace;
}

// The head of a map sector that leads the group of tracks `area` keeps in it.
void buildMapHead(const KindInfo& info, const MapArea& area, int group, const Texts& texts, Block256& b) {
    const NewImage& blank = *info.blank;
    const int first = area.firstTrack + group * area.tracksPerSector;
    const int last = std::min<int>(first + area.tracksPerSector - 1, area.lastTrack);
    const bool lastGroup = last == area.lastTrack;
    const int mapTrack = area.mapTrack != 0 ? area.mapTrack : info.dirTrack;
    b[0] = static_cast<std::uint8_t>(lastGroup ? blank.lastMapLinkTrack : mapTrack);
    b[1] = static_cast<std::uint8_t>(lastGroup ? blank.lastMapLinkSector
                                               : area.mapSector + (group + 1) * area.sectorStep);
    b[2] = static_cast<std::uint8_t>(info.versionLetter);
    if (blank.mapHead == MapHead::trackRange) {
        b[4] = static_cast<std::uint8_t>(first);
        b[5] = static_cast<std::uint8_t>(last + 1);
    } else {
        b[3] = static_cast<std::uint8_t>(~b[2]);
        b[4] = idChar(texts, 0);  // the disk ID, as in the header
        b[5] = idChar(texts, 1);
        b[6] = 0xC0;  // verify writes, check header checksums
    }
}

bool isMapSectorOf(const MapArea& area, int mapTrack, int T, int S, int& group) {
    if (T != mapTrack || S < area.mapSector) return false;
    const int offset = S - area.mapSector;
    const int groups = (area.lastTrack - area.firstTrack) / area.tracksPerSector + 1;
    group = area.sectorStep == 0 ? 0 : offset / area.sectorStep;
    return (area.sectorStep == 0 ? offset == 0 : offset % area.sectorStep == 0) && group < groups;
}

bool inUseOnNewImage(const NewImage& blank, int t, int s) {
    if (t == blank.reservedTrack) return true;
    for (const SectorRun& run : blank.systemSectors)
        if (t == run.track && s >= run.firstSector && s <= run.lastSector) return true;
    return false;
}

// Map contents for sector T/S: the bits and counts of every track that keeps them
// there, each sector free but the system sectors.
void buildMapContents(const KindInfo& info, int T, int S, Block256& b) {
    for (const MapArea& area : info.map->areas) {
        for (int t = area.firstTrack; t <= area.lastTrack; ++t) {
            MapSpot spot{};
            if (!locateInMap(info, info.dirTrack, info.maxTracks, t, 0, spot)) continue;
            const bool bitsHere = spot.bit.Track == T && spot.bit.Sector == S;
            const bool countHere = spot.hasCount && spot.countTrack == T && spot.countSector == S;
            if (!bitsHere && !countHere) continue;
            int free = 0;
            for (int s = 0; s < sectorCount(info, t); ++s) {
                if (inUseOnNewImage(*info.blank, t, s)) continue;
                ++free;
                if (bitsHere) b[spot.bit.bByt + s / 8] |= Power2[s % 8];
            }
            if (countHere) b[spot.countByte] = static_cast<std::uint8_t>(free);
        }
    }
}

void buildSystemSector(const KindInfo& info, const Texts& texts, int T, int S, Block256& b) {
    b.fill(0);
    if (T == info.infoTrack && S == 0) buildHeader(info, texts, b);
    if (T == info.dirTrack && S == info.dirSector) b[1] = 0xFF;  // empty directory sector, no link
    if (info.blank->mapHead != MapHead::none) {
        for (const MapArea& area : info.map->areas) {
            int group = 0;
            if (isMapSectorOf(area, area.mapTrack != 0 ? area.mapTrack : info.dirTrack, T, S, group))
                buildMapHead(info, area, group, texts, b);
        }
    }
    buildMapContents(info, T, S, b);
}

// Byte offset of a sector in a new image: every sector of the tracks before it, then
// its own place in its track; -1 outside the track.
std::int64_t sectorOffset(const KindInfo& info, int T, int S) {
    if (S < 0 || S >= sectorCount(info, T)) return -1;
    std::int64_t before = 0;
    for (int t = 1; t < T; ++t) before += sectorCount(info, t);
    return (before + S) * 256;
}

}  // namespace

bool CreateDiskImage(int H, std::string_view stLabel, std::string_view stID) {
    const KindInfo& info = KindOf(H);
    if (info.isPcDirectory) return true;  // no image file to create
    if (info.blank == nullptr || info.map == nullptr) return false;

    TEmuDrive& drive = DriveOf(H);
    const std::string name = drive.PCfile.str();
    host::File image = host::File::create(name);
    if (!image.isOpen()) return false;

    drive.dDatablock.fill(0);
    drive.LastTrack = 0;
    drive.dVariant = 0;  // the layout of a new image
    for (std::uint32_t block = 0; block < info.newImageBlocks; ++block)
        if (image.write(drive.dDatablock.data(), drive.dDatablock.size()) != drive.dDatablock.size())
            return false;  // the partly written file stays
    if (!image.close()) return false;

    image = host::File::open(name, host::Access::ReadWrite);
    if (!image.isOpen()) return false;
    const Texts texts{stLabel, stID};
    for (const SectorRun& run : info.blank->systemSectors) {
        for (int s = run.firstSector; s <= run.lastSector; ++s) {
            buildSystemSector(info, texts, run.track, s, drive.dDatablock);
            const std::int32_t pos = Translate2AbsPos(H, run.track, s);
            if (pos < 0) return false;
            if (image.writeAt(static_cast<std::uint64_t>(pos), drive.dDatablock.data(), drive.dDatablock.size()) !=
                drive.dDatablock.size())
                return false;
        }
    }
    return image.close();
}

bool ExtendToVariant(int H, const ImageVariant& variant) {
    const KindInfo& info = KindOf(H);
    const std::uint64_t data = static_cast<std::uint64_t>(sectorsUpTo(info, variant.tracks)) * 256;
    const std::uint64_t errorBytes = variant.errorBytes ? data / 256 : 0;
    if (data + errorBytes != variant.bytes) return false;
    host::File image = host::File::open(DriveOf(H).PCfile.view(), host::Access::ReadWrite);
    if (!image.isOpen() || !image.truncate(data).ok()) return false;  // the added tracks read as zeros
    const std::vector<std::uint8_t> noError(errorBytes, 1);
    if (errorBytes != 0 && image.writeAt(data, noError.data(), noError.size()) != noError.size()) return false;
    DriveOf(H).LastTrack = 0;
    return image.close();
}

std::vector<std::uint8_t> BlankImageBytes(const KindInfo& info, std::string_view stLabel, std::string_view stID) {
    if (info.isPcDirectory || info.blank == nullptr || info.map == nullptr) return {};
    std::vector<std::uint8_t> image(static_cast<std::size_t>(info.newImageBlocks) * 256, 0);
    const Texts texts{stLabel, stID};
    Block256 sector{};
    for (const SectorRun& run : info.blank->systemSectors) {
        for (int s = run.firstSector; s <= run.lastSector; ++s) {
            buildSystemSector(info, texts, run.track, s, sector);
            const std::int64_t at = sectorOffset(info, run.track, s);
            if (at < 0 || static_cast<std::size_t>(at) + 256 > image.size()) return {};
            std::copy(sector.begin(), sector.end(), image.begin() + at);
        }
    }
    return image;
}

}  // namespace vesparo
