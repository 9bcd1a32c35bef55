#pragma once
// The disk image library's records and tables: up to 32 emulated devices with two
// drives and sixteen channels each, the table of drive handles through which every
// operation addresses a drive, and the library's global status. All of it lives in
// one struct, `lib`, that tests reset between cases with resetLibrary().
#include <array>
#include <bitset>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/pstring.hpp"
#include "host/files.hpp"

namespace vesparo {

using Block256 = std::array<std::uint8_t, 256>;
// A set of sectors of one medium, by track * 256 + sector: every position of every kind.
using BlockSet = std::bitset<256 * 256>;
constexpr std::size_t blockIndex(std::uint8_t T, std::uint8_t S) { return static_cast<std::size_t>(T) * 256 + S; }

enum TEmutype : std::uint8_t {
    Emu1541 = 0,
    Emu1571 = 1,
    Emu1581 = 2,
    Emu8050 = 3,
    Emu3040 = 4,
    Emu4040 = 5,
    Emu8250 = 6,
    EmuCBM = 7,
    EmuD16 = 8,
    EmuInActive = 9,
    EmuP00 = 10,
    EmuLPT = 11,
    EmuPC = 12,
    EmuCOM = 13,
    EmuT64 = 14,
};
inline constexpr int coEmuKinds = 15;

enum TAccess : std::uint8_t { fREAD = 0, fWRITE = 1, fMODIFY = 2 };

// DiskStatus values of a drive.
inline constexpr std::int16_t dsNothingPending = 0;
inline constexpr std::int16_t dsErrorOrEnd = -1;
inline constexpr std::int16_t dsNoDirSector = -2;
inline constexpr std::int16_t dsFileExists = -3;
inline constexpr std::int16_t dsScratchRefused = -4;
inline constexpr std::int16_t dsFileFound = 100;

struct TEmuDrive {
    PString<80> sDirPath;  // PC-directory kinds: the served directory, ending with the separator
    PString<80> PCfile;    // path of the image file
    bool dNoAccess;        // the header's DOS version letter differs from the kind's
    bool InUse;
    std::uint8_t DosDrive;    // PC-directory kinds: drive letter position (1 = A); 255 for images
    std::uint8_t LastTrack;   // track of the sector held in dDatablock; 0: none
    std::uint8_t LastSector;
    std::uint8_t dTrack;      // first directory sector of the mounted medium
    std::uint8_t dSector;
    std::uint8_t dSize;       // tracks of a 1581 partition starting at dTrack
    std::uint8_t dVariant;    // the image's variant (its size) in the kind's list; 0: a new image's
    std::int16_t DiskStatus;
    PString<23> BAMlabel;
    Block256 dDatablock;
};

struct TEmuChannel {
    bool Opened;
    std::uint8_t BufPntr;
    std::uint8_t PBuffer;
    std::int16_t cHandle;
    PString<80> Command;
};

struct TEmuDevice {
    std::uint8_t bLastDrive;
    TEmutype FStype;
    std::uint16_t wDirPtr;
    std::uint16_t wDirSize;
    PString<80> dErrorMsg;  // status text: code, message, track, sector, CR
    std::array<TEmuDrive, 2> Drv;
    std::array<TEmuChannel, 16> Channel;
    std::array<bool, 16> BufFree;
    std::array<std::uint8_t, 4096> Memory;
};

struct TDriveHandle {
    PString<80> hFilename;  // empty: the handle is free
    std::uint8_t hDrvNum;   // bit 0 drive 0, bit 1 drive 1
    std::uint8_t hbDevNo;
    std::uint8_t hbDrvNo;
    std::uint8_t hSlot;     // 0..7; 255 before the first slot
    std::uint8_t hdTrack;
    std::uint8_t hdSector;
    std::uint8_t hTrack;
    std::uint8_t hSector;
    std::uint8_t hChannel;
    std::uint8_t hsTrack;
    std::uint8_t hsSector;
    std::uint8_t hFiletype;
    std::uint8_t hBlkPnt;
    std::int16_t hOffset;
    std::int32_t hPosition;
    std::uint16_t hRecord;
    std::uint16_t hRecLen;
    std::uint16_t hBlockSize;
    bool hFileFound;
    bool hForceDel;
    bool hReplace;
    TAccess HAccess;
    Block256 hBlock;
};

inline constexpr int coMaxDevice = 31;
inline constexpr int coMaxDriveHandles = 63;
inline constexpr std::array<std::uint8_t, 8> Power2 = {1, 2, 4, 8, 16, 32, 64, 128};
inline constexpr char chCsep = '/';  // path separator of this platform

// The image file a drive serves, kept open from one transfer to the next
// (diskimage/drive_file.hpp). Sectors are kept as track * 256 + sector.
struct DriveImage {
    host::File file;
    host::File lockHolder;                     // the first descriptor of the file, while it holds the lock
    std::string path;                          // the image's path, in full (the drive record holds a short form)
    std::string record;                        // the drive's PCfile when the file was attached
    std::string resolved;                      // the real path the file was found at: every re-open goes there
    host::FileId id;                           // the file that was opened
    std::uint64_t size = 0;                    // its size when it was attached (or grown by a write of ours)
    bool exclusive = false;                    // held with an exclusive lock while open
    bool byDescriptor = false;                 // never opened again by its name (the server's own listing)
    std::set<std::uint16_t> unsynced;          // written since the last flush
    std::set<std::uint16_t> failedWrites;      // written without reaching the image
};

struct LibraryState {
    std::array<TEmuDevice*, coMaxDevice + 1> Device{};  // owned by the host
    std::array<TDriveHandle, coMaxDriveHandles + 1> DriveHandles{};
    std::array<std::array<DriveImage, 2>, coMaxDevice + 1> Images{};  // per device and drive
    std::int16_t Error = 0;
    PString<32> sError;
    std::uint8_t bOldError = 0;
    bool boError = false;
    std::uint8_t MaxX = 0;
    std::uint16_t wIeeeLptAddr = 0;
    std::uint16_t wIeeeLptStat = 0;
    std::uint16_t wIeeeLptCtrl = 0;
    // The directory sectors each handle's walk has visited since its FindFirstDxx.
    std::array<BlockSet, coMaxDriveHandles + 1> DirVisited{};
};

inline LibraryState lib;

// Back to the state at program start (device pointers are dropped, not freed).
inline void resetLibrary() { lib = LibraryState{}; }

// The device and drive that a handle names. These sit in the header every module sees,
// beside the line levels H and L, so their handle is not called H.
inline TEmuDevice& DeviceOf(int handleNo) { return *lib.Device[lib.DriveHandles[handleNo].hbDevNo]; }
inline TEmuDrive& DriveOf(int handleNo) {
    const TDriveHandle& handle = lib.DriveHandles[handleNo];
    return lib.Device[handle.hbDevNo]->Drv[handle.hbDrvNo];
}
inline DriveImage& ImageOf(int handleNo) {
    const TDriveHandle& handle = lib.DriveHandles[handleNo];
    return lib.Images[handle.hbDevNo][handle.hbDrvNo & 1];
}

// True when the drive's buffer holds sector T/S as the image has it: the last read or
// write of that sector succeeded (a failure leaves the buffer naming no sector).
inline bool bufferHolds(int handleNo, std::uint8_t T, std::uint8_t S) {
    const TEmuDrive& drive = DriveOf(handleNo);
    return T != 0 && drive.LastTrack == T && drive.LastSector == S;
}

}  // namespace vesparo
