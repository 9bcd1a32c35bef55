#include "main/messages.hpp"

#include <array>

namespace vesparo {

std::string zin(std::uint16_t w) {
    static constexpr std::array<const char*, 11> messages = {
        "VESPARO",
        "Floppy simulator for Commodores with IEC-bus",
        "by the VESPARO developers",
        "Connection with 1541 is being tested....",
        "Connection with 1541 is OK!",
        ", INI-file does not exist !!!",
        "Wrong PORT parameter !!!",
        "Wrong LPT port number !!!",
        "Use /? for help",
        "No LPT port detected !!!",
        "Wrong DRIVE parameter !!!",
    };
    return w < messages.size() ? messages[w] : "???";
}

}  // namespace vesparo
