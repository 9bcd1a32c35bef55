#pragma once
// Drive status the Commodore way: a code with its message, stored as the device's
// status text "code, message, track, sector" and in the library's globals.
#include <cstdint>
#include <string>

namespace vesparo {

// Status codes the library raises.
inline constexpr std::uint16_t stFilesScratched = 1;
inline constexpr std::uint16_t stReadError = 20;  // the sector is not on the disk
inline constexpr std::uint16_t stWriteError = 25;
inline constexpr std::uint16_t stWriteProtectOn = 26;
inline constexpr std::uint16_t stSyntaxError = 33;
inline constexpr std::uint16_t stDosError = 47;
inline constexpr std::uint16_t stWriteFileOpen = 60;
inline constexpr std::uint16_t stFileNotFound = 62;
inline constexpr std::uint16_t stFileExists = 63;
inline constexpr std::uint16_t stIllegalTrackSector = 66;
inline constexpr std::uint16_t stDiskFull = 72;
inline constexpr std::uint16_t stDriveNotReady = 74;
inline constexpr std::uint16_t stNoHandle = 78;
inline constexpr std::uint16_t stFileLocked = 80;

// The message text of a status code.
std::string StatusMessage(std::uint16_t code);

void DriveMsg(int H, std::uint16_t E, std::uint16_t Track, std::uint16_t Sector);

}  // namespace vesparo
