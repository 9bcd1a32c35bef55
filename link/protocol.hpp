#pragma once
// The vocabulary both ends of the cable speak: the job codes the drive sends, the
// PC's answer to the connect pattern, the codes whose trace shows no number, and the
// replies to an Initialize with a disk name.
#include <cstdint>

namespace vesparo {

namespace job {
inline constexpr std::uint8_t setTrackSector = 1;
inline constexpr std::uint8_t verification = 2;
inline constexpr std::uint8_t sendSector = 3;
inline constexpr std::uint8_t receiveSector = 4;
inline constexpr std::uint8_t moveHead = 5;
inline constexpr std::uint8_t formatTrack = 6;
inline constexpr std::uint8_t readHeader = 7;
inline constexpr std::uint8_t sendId = 8;
inline constexpr std::uint8_t verifySector = 9;
inline constexpr std::uint8_t initialize = 10;
inline constexpr std::uint8_t imageDirectory = 11;
inline constexpr std::uint8_t quit = 240;

// Two codes without a job whose arrival the trace does not show.
inline constexpr std::uint8_t silent1 = 36;
inline constexpr std::uint8_t silent2 = 37;
inline constexpr bool printsNothing(std::uint8_t code) { return code == silent1 || code == silent2; }
}  // namespace job

// What the PC puts on the data lines when it answers the drive's connect pattern.
inline constexpr std::uint8_t connectAnswer = 0x7E;

// The PC's reply byte to an Initialize that carries a disk name (job 10).
namespace initReply {
inline constexpr std::uint8_t done = 0;     // switched, or nothing to switch to
inline constexpr std::uint8_t noImage = 1;  // no such image in the served folder
}  // namespace initReply

}  // namespace vesparo
