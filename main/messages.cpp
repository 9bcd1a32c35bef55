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

std::string inactiveDriveText(std::string_view driveType, bool imageGiven) {
    std::string text;
    if (driveType.empty())
        text = "No drive type given (/D)";
    else if (driveType != "1541")
        text = "Drive type " + std::string(driveType) + " is not served (only 1541 is)";
    if (!imageGiven) text += text.empty() ? "No image given (/F)" : " and no image given (/F)";
    return text.empty() ? text : text + ": the drive is served no disk";
}

}  // namespace vesparo
