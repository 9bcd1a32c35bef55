#include "link/cable_drive.hpp"

#include <cstdio>

#include "link/protocol.hpp"
#include "link/wait.hpp"

namespace vesparo {

namespace {

// A clock read costs more than a poll; the timeout is looked at every so many polls.
constexpr unsigned pollsPerClockCheck = 256;

std::string seconds(std::chrono::milliseconds span) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(span.count()) / 1000.0);
    return text;
}

}  // namespace

CableDrive::CableDrive(std::unique_ptr<CableFile> cable) : cable_(std::move(cable)) {}

std::unique_ptr<CableDrive> CableDrive::open(const std::string& path, PortError& error) {
    auto cable = CableFile::open(path, CableSide::drive, error);
    if (!cable) return nullptr;
    return std::make_unique<CableDrive>(std::move(cable));
}

void CableDrive::setLines(std::uint8_t levels) {
    cable_->store(cableField::driveLines, static_cast<std::uint8_t>(levels & cableAllReleased));
}

std::uint8_t CableDrive::lines() const { return cable_->load(cableField::driveLines); }

void CableDrive::pull(std::uint8_t line) { setLines(static_cast<std::uint8_t>(lines() & ~line)); }

void CableDrive::release(std::uint8_t line) { setLines(static_cast<std::uint8_t>(lines() | line)); }

void CableDrive::driveData(std::uint8_t value) {
    cable_->store(cableField::driveData, value);
    cable_->store(cableField::driveDrives, 1);
}

void CableDrive::undriveData() { cable_->store(cableField::driveDrives, 0); }

std::uint8_t CableDrive::readData() const { return cable_->dataLines(); }

std::uint8_t CableDrive::pcLines() const {
    const std::uint8_t control = cable_->load(cableField::pcControl);
    std::uint8_t levels = 0;
    if (!(control & bitBusyOut)) levels |= cableBusy;
    if (control & bitDataOut) levels |= cableData;
    if (!(control & bitCmdOut)) levels |= cableCmd;
    if (!(control & bitErrorOut)) levels |= cableError;
    return levels;
}

bool CableDrive::pcDataInput() const { return (cable_->load(cableField::pcControl) & bitBiDir) != 0; }

template <class Ready>
void CableDrive::waitFor(Ready ready, const char* what) {
    Waiter waiter;
    for (unsigned polls = 1; !ready(); ++polls) {
        if (timeout_.count() > 0 && polls % pollsPerClockCheck == 0 && waiter.waited() > timeout_)
            throw DriveTimeout("no answer from the PC within " + seconds(timeout_) + " while waiting for " + what);
        waiter.pause();
    }
}

std::array<std::uint8_t, 256> CableDrive::connect() {
    setLines(cableBusy | cableData);  // Cmd and Error pulled
    waitFor([&] { return pcLines() == cableAllReleased && readData() == connectAnswer; },
            "the PC to answer the connect pattern");
    setLines(cableAllReleased);
    waitFor([&] { return readData() == 0xFF; }, "the PC to turn its data lines back to input");
    for (const std::uint8_t line : {cableCmd, cableData, cableError, cableBusy}) {
        pull(line);
        waitFor([&] { return !pcLineHigh(line); }, "the PC's line walk (line low)");
        release(line);
        waitFor([&] { return pcLineHigh(line); }, "the PC's line walk (line high)");
    }
    std::array<std::uint8_t, 256> pattern{};
    for (auto& byte : pattern) byte = takeByte();
    for (int value = 255; value >= 0; --value) sendByte(static_cast<std::uint8_t>(value), 0);
    return pattern;
}

void CableDrive::countTowardsReset() {
    if (bytesBeforeReset_ == 0) {
        bytesBeforeReset_ = -1;
        throw DriveReset("reset in job " + std::to_string(jobCode_) + " after " + std::to_string(jobBytes_) +
                         (jobBytes_ == 1 ? " byte" : " bytes"));
    }
    if (bytesBeforeReset_ > 0) --bytesBeforeReset_;
    ++jobBytes_;
}

std::uint8_t CableDrive::receiveByte() {
    countTowardsReset();
    return takeByte();
}

std::uint8_t CableDrive::takeByte() {
    waitFor([&] { return !pcLineHigh(cableData); }, "a byte from the PC");
    const std::uint8_t value = readData();
    pull(cableData);
    waitFor([&] { return pcLineHigh(cableData); }, "the PC to see the byte taken");
    release(cableData);
    // The PC must have seen the release before this side moves on; otherwise a job
    // request made now could come before it and both sides would wait for ever.
    waitFor([&] { return pcDataInput() || !pcLineHigh(cableData); }, "the PC to end the byte");
    return value;
}

void CableDrive::sendByte(std::uint8_t value) {
    countTowardsReset();
    sendByte(value, 0);
}

void CableDrive::sendByte(std::uint8_t value, std::uint8_t releasedWithData) {
    waitFor([&] { return pcLineHigh(cableData); }, "the PC to be ready for a byte");
    driveData(value);
    pull(cableData);
    waitFor([&] { return !pcLineHigh(cableData); }, "the PC to take the byte");
    undriveData();
    release(static_cast<std::uint8_t>(cableData | releasedWithData));
    // The PC raises its Data line once it has seen the release. When it sends next, it
    // may pull the line again before this side looks; its data lines then already
    // drive, which tells the same.
    waitFor([&] { return pcLineHigh(cableData) || !pcDataInput(); }, "the PC to end the byte");
}

// Cmd goes up in the same store as Data: the PC leaves its byte receive only after it
// has seen Data released, so it never comes back to its job loop while Cmd is still
// low and takes the served request (a job without bytes) for a new one.
void CableDrive::requestJob(std::uint8_t code) {
    jobCode_ = code;
    jobBytes_ = 0;
    pull(cableCmd);
    sendByte(code, cableCmd);
}

}  // namespace vesparo
