#pragma once
#include <cstdint>
#include <string>

namespace vesparo {

inline constexpr std::uint16_t msgConnectionOk = 4;
inline constexpr std::uint16_t msgWrongLptNumber = 7;
inline constexpr std::uint16_t msgUseHelp = 8;
inline constexpr std::uint16_t msgNoLptPort = 9;

// The program's numbered messages.
std::string zin(std::uint16_t w);

}  // namespace vesparo
