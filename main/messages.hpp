#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vesparo {

inline constexpr std::uint16_t msgConnectionOk = 4;
inline constexpr std::uint16_t msgWrongLptNumber = 7;
inline constexpr std::uint16_t msgUseHelp = 8;
inline constexpr std::uint16_t msgNoLptPort = 9;

// The program's numbered messages.
std::string zin(std::uint16_t w);

// The start-up's line for a drive that is served no disk (a drive type other than
// 1541, or no image): it then reads empty sectors, or read errors without an image.
// Empty when it is served.
std::string inactiveDriveText(std::string_view driveType, bool imageGiven);

}  // namespace vesparo
