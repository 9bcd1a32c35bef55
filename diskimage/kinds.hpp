#pragma once
// Facts about each kind of medium, one row per kind: geometry (zones of tracks with
// the same sector count), file extension, DOS type, directory start, header sector,
// label offset, DOS version letter and the size of a new image. Every kind-dependent
// answer of the library reads this table.
#include <cstdint>
#include <span>
#include <string_view>

#include "diskimage/model.hpp"

namespace vesparo {

// A run of consecutive tracks with the same sector count. The zones of a kind are
// listed in track order, which is also their order in the image file.
struct Zone {
    std::uint8_t firstTrack;
    std::uint8_t lastTrack;
    std::uint16_t sectors;  // true count; a D16 track holds 256
};

struct KindInfo {
    TEmutype kind;
    std::string_view name;       // as the tools name it: "1541", "d16", ...
    std::string_view extension;  // with its dot, in capitals; empty where none
    std::string_view dosType;    // DiskIDcode; empty where none
    std::uint8_t dirTrack;       // DIRtrack
    std::uint8_t dirSector;      // DIRsector
    std::uint8_t infoTrack;      // header sector is sector 0 of it; 0 where none
    std::uint8_t maxTracks;      // 0 where no geometry is defined
    std::span<const Zone> zones;
    std::uint16_t labelOffset;   // of the 23 label bytes in the header sector
    char versionLetter;          // expected at header offset 2; 0: not checked
    std::uint32_t newImageBlocks;  // sectors of a newly created image; 0: none
    bool isImage;                // one of the eight image kinds
    bool isPcDirectory;          // EmuCBM or EmuPC
};

const KindInfo& kindInfo(TEmutype kind);
const KindInfo& KindOfDevice(int bDev);
const KindInfo& KindOf(int H);
// The kind named like the tools name it ("1541", "D16", ... ignoring case), or null.
const KindInfo* kindByName(std::string_view name);
// The image kind whose extension this file name ends with (ignoring case), or null.
// ".D64" gives the 1541.
const KindInfo* kindByExtension(std::string_view fileName);

// The zone holding `track`, or null when the kind has none there.
const Zone* zoneOf(const KindInfo& info, int track);
// Sectors of the image up to the end of the kind's last track.
std::uint32_t fullImageSectors(const KindInfo& info);

std::uint8_t DIRtrack(std::uint8_t bDev);
std::uint8_t DIRsector(std::uint8_t bDev);
std::uint8_t InfoTrack(int H);
std::uint8_t MaxTracks(int H);
std::uint8_t MaxSectors(std::uint8_t H, std::uint8_t Track);
std::string_view DxxExtension(int H);
std::string_view DiskIDcode(int H);

}  // namespace vesparo
