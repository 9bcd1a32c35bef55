#pragma once
// The drive's end of the virtual cable: its four lines, its data lines, what it sees
// of the PC's lines, and the drive's half of the handshakes (connect, receive a byte,
// send a byte, job request). "Pull" drives a line low, "release" lets it go high.
// Every wait for the PC gives up with DriveTimeout after the timeout (none when it is
// zero): the PC side has no time-outs, so a stuck session must end on this side.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "link/cable.hpp"

namespace vesparo {

class DriveTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A reset of the drive in the middle of a job (see CableDrive::resetAfter).
class DriveReset : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CableDrive {
public:
    explicit CableDrive(std::unique_ptr<CableFile> cable);
    // Opens (or creates) the cable file as its drive side; null and `error` on failure.
    static std::unique_ptr<CableDrive> open(const std::string& path, PortError& error);

    // --- lines ---
    // All four lines in one store (cableBusy | cableData | cableCmd | cableError,
    // 1 = released), so the PC never sees a mixture of an old and a new pattern.
    void setLines(std::uint8_t levels);
    std::uint8_t lines() const;
    void pull(std::uint8_t line);
    void release(std::uint8_t line);
    void driveData(std::uint8_t value);  // the byte first, then the driving flag
    void undriveData();
    std::uint8_t readData() const;       // the levels on the data lines (wired-AND)
    std::uint8_t pcLines() const;        // the PC's four lines, same bits, 1 = high
    bool pcLineHigh(std::uint8_t line) const { return (pcLines() & line) != 0; }
    bool pcDataInput() const;            // the PC has turned its data lines to input

    // --- handshakes ---
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    // The whole connection: connect pattern, the PC's answer, line walk, 256 bytes from
    // the PC (returned) and 255 down to 0 back to it.
    std::array<std::uint8_t, 256> connect();
    std::uint8_t receiveByte();
    void sendByte(std::uint8_t value);
    // Pull Cmd, send the code; Cmd is released together with Data at the code's end.
    void requestJob(std::uint8_t code);
    // A reset or a glitch in the middle of a job: once `bytes` more bytes of jobs have
    // moved (job codes not counted), the next sendByte or receiveByte throws DriveReset
    // before it touches a line, leaving the drive's lines released, as a drive that
    // starts again leaves them.
    void resetAfter(unsigned bytes) { bytesBeforeReset_ = static_cast<long>(bytes); }

    CableFile& cable() { return *cable_; }

private:
    // The handshakes of one byte, not counted towards a planned reset; `releasedWithData`
    // are lines released in the same store as Data.
    std::uint8_t takeByte();
    void sendByte(std::uint8_t value, std::uint8_t releasedWithData);
    template <class Ready>
    void waitFor(Ready ready, const char* what);
    void countTowardsReset();

    std::unique_ptr<CableFile> cable_;
    std::chrono::milliseconds timeout_{0};
    long bytesBeforeReset_ = -1;  // -1: no reset planned
    std::uint8_t jobCode_ = 0;    // the last job requested
    unsigned jobBytes_ = 0;       // bytes of that job so far
};

}  // namespace vesparo
