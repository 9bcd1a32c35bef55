#pragma once
// The virtual cable: a 4096-byte file that the PC side and the drive side both map
// shared. It holds what each side puts on the cable (the PC's data and control
// registers, the drive's data byte and its four lines) and the cable's table of port
// base addresses. Every access to a line byte is a single-byte atomic load (acquire)
// or store (release), so two processes on two cores see each other's changes in order.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/port.hpp"

namespace vesparo {

inline constexpr std::size_t cableFileSize = 4096;
inline constexpr char cableMagic[8] = {'V', 'C', 'A', 'B', 'L', 'E', '1', '\0'};

// Byte offsets of the fields in the cable file.
namespace cableField {
inline constexpr std::size_t magic = 0x00;
inline constexpr std::size_t lptBase = 0x08;  // 4 little-endian words
inline constexpr std::size_t pcData = 0x10;
inline constexpr std::size_t pcControl = 0x11;
inline constexpr std::size_t driveData = 0x12;
inline constexpr std::size_t driveDrives = 0x13;
inline constexpr std::size_t driveLines = 0x14;
inline constexpr std::size_t pcPid = 0x18;
inline constexpr std::size_t drivePid = 0x1C;
}  // namespace cableField

// Bits of a line-level byte (the drive's `drive_lines`, and the PC's lines as the
// drive sees them): 1 = high (released), 0 = low (pulled).
inline constexpr std::uint8_t cableBusy = 0x01;
inline constexpr std::uint8_t cableData = 0x02;
inline constexpr std::uint8_t cableCmd = 0x04;
inline constexpr std::uint8_t cableError = 0x08;
inline constexpr std::uint8_t cableAllReleased = 0x0F;

// Which end of the cable a process holds; it decides which pid field names it. A
// process that only looks at the cable (its port table) attaches to neither end.
enum class CableSide { pc, drive, none };

class CableFile {
public:
    // Maps the cable file at `path`, creating a new one when it is missing. An existing
    // file is used as it is. Fills `error` and returns null when the file cannot be
    // created or mapped, or is not a cable file (wrong size or signature), or when
    // that end of the cable is held by another program (an end is locked while open).
    static std::unique_ptr<CableFile> open(const std::string& path, CableSide side, PortError& error);
    ~CableFile();  // clears this side's pid (when it is still ours), unmaps, unlocks
    CableFile(const CableFile&) = delete;
    CableFile& operator=(const CableFile&) = delete;

    std::uint8_t load(std::size_t field) const;
    void store(std::size_t field, std::uint8_t value);

    // The wired-AND of what both sides put on the eight data lines; a side that does
    // not drive them lets them float high.
    std::uint8_t dataLines() const;

    PortTable lptBase() const;
    std::uint32_t pid(CableSide side) const;  // 0 while that end is not attached
    const std::string& path() const { return path_; }

private:
    CableFile(std::uint8_t* map, CableSide side, std::string path, int lockFd);
    std::atomic_ref<std::uint32_t> pidWord(CableSide side) const;
    std::uint8_t* map_;
    CableSide side_;
    std::string path_;
    int lockFd_;  // holds this end's lock; -1 for a look at the cable
};

// The content of a new cable file: signature, port 1 at 378h, the drive's lines
// released, every other byte 0.
std::vector<std::uint8_t> newCableImage();

}  // namespace vesparo
