#pragma once
// Facts about each kind of medium, one row per kind: geometry (zones of tracks with
// the same sector count), file extension, DOS type, directory start, header sector,
// label offset, DOS version letter, the image file sizes the kind accepts (each
// telling its variant: tracks, error bytes), the size of a new image, and the block
// availability map: where each track's bits and free count live and in which order
// the drive searches free sectors. Every kind-dependent answer of the library reads
// this table.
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

// Where a track's free count lives.
enum class FreeCount : std::uint8_t {
    none,          // a bitmap only
    beforeBitmap,  // the byte just before the track's bitmap
    elsewhere,     // one byte per track from countOffset of countTrack/countSector
};

// Where a run of tracks keeps its map bits and free counts. Consecutive groups of
// `tracksPerSector` tracks share one map sector; the groups' map sectors lie
// `sectorStep` sectors apart.
struct MapArea {
    std::uint8_t firstTrack;
    std::uint8_t lastTrack;
    std::uint8_t mapTrack;         // 0: the drive's directory track (dTrack)
    std::uint8_t mapSector;        // map sector of the area's first group
    std::uint8_t tracksPerSector;
    std::uint8_t sectorStep;
    std::uint8_t bitmapOffset;     // first bitmap byte of a group's first track
    std::uint8_t entrySize;        // bytes from one track's entry to the next
    FreeCount count;
    std::uint8_t countTrack;       // FreeCount::elsewhere only
    std::uint8_t countSector;
    std::uint8_t countOffset;
};

// Sectors firstSector..lastSector of one track.
struct SectorRun {
    std::uint8_t track;
    std::uint8_t firstSector;
    std::uint8_t lastSector;
};

// The search for a free data sector. Tracks come either alternately around a start
// track (start, start-1, start+1, start-2 ... until the stop value) for each sweep
// in turn, or upward. Within a track the sectors come in steps: the step is added
// and the track's sector count subtracted once the number passes the last sector,
// until the number is back at 0 (step 1 gives 0, 1, 2 ...).
enum class TrackOrder : std::uint8_t {
    alternating,
    upwardAfterDirTrack,     // dTrack + 1 up to the last track
    upwardSkippingDirTrack,  // 1 up to the last track, the directory track left out
};

struct TrackSweep {
    std::uint8_t start;
    std::uint8_t stop;  // reached, not searched
};

struct StepZone {
    std::uint8_t firstTrack;
    std::uint8_t lastTrack;
    std::uint8_t step;
};

// The search for a new directory sector on the directory track: from dSector in
// steps, each sum remapped by the table, until the stop value.
struct SectorRemap {
    std::uint8_t from;
    std::uint8_t to;
};

struct DirSectorSearch {
    std::uint8_t step;
    std::uint16_t stop;
    std::span<const SectorRemap> remap;
    bool spillsOver;  // then the following tracks in full, then any data sector
};

struct MapLayout {
    std::span<const MapArea> areas;
    TrackOrder trackOrder;
    std::span<const TrackSweep> sweeps;        // TrackOrder::alternating
    std::uint8_t sectorStep;                   // where no step zone says otherwise
    std::span<const StepZone> stepZones;
    DirSectorSearch dirSearch;
};

// What a blank image holds besides zeros: a header sector (link, DOS version byte,
// label field, ID field, $A0 filler), an empty first directory sector, and map
// sectors with every track free but the system sectors.
enum class MapHead : std::uint8_t {
    none,        // entries only
    trackRange,  // link, version letter, first track covered and last track + 1
    dosType,     // link, version letter and its complement, DOS type, flag byte
};

struct NewImage {
    std::span<const SectorRun> systemSectors;  // written in this order, and in use
    std::uint8_t reservedTrack;                // in use as a whole; 0: none
    std::uint8_t headerLinkTrack;              // header bytes 0 and 1
    std::uint8_t headerLinkSector;
    std::uint8_t headerVersion;                // header byte 2
    std::uint8_t headerByte3;
    std::uint8_t idFieldSize;                  // 5: ID, separator, DOS type; 2: DOS type alone
    std::uint8_t fillerAfterId;                // $A0 bytes after the ID field
    MapHead mapHead;
    std::uint8_t lastMapLinkTrack;             // link of the last map sector
    std::uint8_t lastMapLinkSector;
};

// One size an image file of a kind may have, and what it holds: its tracks and
// whether one error byte per sector (the drive's read result, 01 for "no error")
// follows the last sector.
struct ImageVariant {
    std::uint32_t bytes;
    std::uint8_t tracks;         // the highest track of the image
    bool errorBytes;
    std::string_view name;       // as the tools show it: "40 tracks with error bytes"
};

struct KindInfo {
    TEmutype kind;
    std::string_view name;       // as the tools name it: "1541", "d16", ...
    std::string_view extension;  // with its dot, in capitals; empty where none
    std::string_view dosType;    // DiskIDcode; empty where none
    std::uint8_t dirTrack;       // DIRtrack
    std::uint8_t dirSector;      // DIRsector
    std::uint8_t infoTrack;      // header sector is sector 0 of it; 0 where none
    std::uint8_t maxTracks;      // of a new image; 0 where no geometry is defined
    std::span<const Zone> zones; // every track of every variant
    std::span<const ImageVariant> variants;  // the accepted file sizes; the first is a new image's
    std::uint16_t labelOffset;   // of the 23 label bytes in the header sector
    char versionLetter;          // expected at header offset 2; 0: not checked
    std::uint32_t newImageBlocks;  // sectors of a newly created image; 0: none
    bool isImage;                // one of the eight image kinds
    bool isPcDirectory;          // EmuCBM or EmuPC
    const MapLayout* map;        // null: the kind keeps no map
    const NewImage* blank;       // null: no blank image of this kind
    bool partitions = false;     // an entry of type CBM (85h) holds a partition: consecutive sectors
};

const KindInfo& kindInfo(TEmutype kind);
const KindInfo& KindOfDevice(int bDev);
const KindInfo& KindOf(int H);
// The kind named like the tools name it ("1541", "D16", ... ignoring case), or null.
const KindInfo* kindByName(std::string_view name);
// The image kind whose extension this file name ends with (ignoring case), or null.
// ".D64" gives the 1541.
const KindInfo* kindByExtension(std::string_view fileName);

// The zone holding `track`, or null when the kind has none there. A kind with one
// zone (1581, D16) has the same sector count on every track, whatever its number.
const Zone* zoneOf(const KindInfo& info, int track);
// Sectors of the image up to the end of the kind's last track (of a new image).
std::uint32_t fullImageSectors(const KindInfo& info);
// Sectors on tracks 1 to lastTrack.
std::uint32_t sectorsUpTo(const KindInfo& info, int lastTrack);
// The variant of an image file of `bytes` bytes, or null when the kind has no such size.
const ImageVariant* variantOfSize(const KindInfo& info, std::uint64_t bytes);
// The size an image file of `bytes` bytes takes when a write reaches `end`: when it
// has an accepted size, the next accepted size that holds `end` (so a new D16's
// first write on track 255 makes the whole image); else `end`.
std::uint64_t grownImageSize(const KindInfo& info, std::uint64_t bytes, std::uint64_t end);
// The variant of the image that handle H's drive holds (as mounting found it; a new
// image's where mounting found none).
const ImageVariant& VariantOf(int H);
// True sector count of `track` (256 on a D16); 0 outside the kind's zones.
int sectorCount(const KindInfo& info, int track);
// The map area holding `track`, or null.
const MapArea* mapAreaOf(const KindInfo& info, int track);

std::uint8_t DIRtrack(std::uint8_t bDev);
std::uint8_t DIRsector(std::uint8_t bDev);
std::uint8_t InfoTrack(int H);
// The tracks of the drive's image: 40 on a 40-track 1541 image.
std::uint8_t MaxTracks(int H);
// 0 for a track beyond MaxTracks on a kind with zones.
std::uint8_t MaxSectors(std::uint8_t H, std::uint8_t Track);
std::string_view DxxExtension(int H);
std::string_view DiskIDcode(int H);

}  // namespace vesparo
