#include "diskimage/status.hpp"

#include "diskimage/model.hpp"

namespace vesparo {
namespace {

struct StatusRow {
    std::uint16_t first;
    std::uint16_t last;
    const char* message;
};

constexpr StatusRow statusTable[] = {
    {0, 0, "OK"},
    {1, 1, "FILES SCRATCHED"},
    {20, 24, "READ ERROR"},
    {25, 25, "WRITE ERROR"},
    {26, 26, "WRITE PROTECT ON"},
    {27, 27, "READ ERROR"},
    {28, 28, "WRITE ERROR"},
    {29, 29, "DISK ID MISMATCH"},
    {30, 34, "SYNTAX ERROR"},
    {39, 39, "SYNTAX ERROR"},
    {40, 40, "DISK LOCKED"},
    {41, 41, "YET TO BE PROGRAMMED"},
    {43, 43, "INVALID COMMAND"},
    {44, 44, "NOT SUPPORTED"},
    {45, 45, "DIRECTORY EXISTS"},
    {46, 46, "DIRECTORY NOT FOUND"},
    {47, 47, "DOS ERROR"},
    {48, 48, "WRITE BYTE ERROR"},
    {49, 49, "FORMAT ERROR"},
    {50, 50, "RECORD NOT PRESENT"},
    {51, 51, "OVERFLOW IN RECORD"},
    {52, 52, "FILE TOO LARGE"},
    {60, 60, "WRITE FILE OPEN"},
    {61, 61, "FILE NOT OPEN"},
    {62, 62, "FILE NOT FOUND"},
    {63, 63, "FILE EXISTS"},
    {64, 64, "FILE TYPE MISMATCH"},
    {65, 65, "NO BLOCK"},
    {66, 66, "ILLEGAL TRACK AND SECTOR"},
    {67, 67, "ILLEGAL SYSTEM T OR S"},
    {70, 70, "NO CHANNEL"},
    {71, 71, "DIRECTORY ERROR"},
    {72, 72, "DISK FULL"},
    {73, 73, "MORVIK V1.0"},
    {74, 74, "DRIVE NOT READY"},
    {75, 75, "FORMAT ERROR"},
    {76, 76, "CONTROLLER ERROR"},
    {77, 77, "SELECTED PARTITION ILLEGAL"},
    {78, 78, "NO H AVAILABLE"},
    {79, 79, "READ BYTE ERROR"},
    {80, 80, "FILE IS LOCKED"},
};

}  // namespace

std::string StatusMessage(std::uint16_t code) {
    for (const StatusRow& row : statusTable)
        if (code >= row.first && code <= row.last) return row.message;
    return "?????? " + std::to_string(code) + " ???????";
}

void DriveMsg(int H, std::uint16_t E, std::uint16_t Track, std::uint16_t Sector) {
    if (E == lib.bOldError) return;  // the same status twice in a row is recorded once
    lib.Error = static_cast<std::int16_t>(E);
    lib.boError = true;
    lib.bOldError = static_cast<std::uint8_t>(E);
    lib.sError = StatusMessage(E);

    if (lib.Device[lib.DriveHandles[H].hbDevNo] == nullptr) return;  // a handle without a device
    TEmuDevice& device = DeviceOf(H);
    if (E == stFilesScratched) {
        device.dErrorMsg = std::to_string(Track) + ", " + lib.sError.str() + ", 0, 0";
        return;
    }
    device.dErrorMsg = std::to_string(E) + ", " + lib.sError.str() + ", " + std::to_string(Track) + ", " +
                       std::to_string(Sector) + "\r";
    TEmuDrive& drive = DriveOf(H);
    if (drive.DiskStatus == dsNothingPending) drive.DiskStatus = dsErrorOrEnd;
}

}  // namespace vesparo
