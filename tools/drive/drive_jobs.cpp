#include "tools/drive/drive_jobs.hpp"

#include "common/text.hpp"

namespace vesparo {

void DriveJobs::connect() {
    const auto pattern = cable_.connect();
    for (int i = 0; i < 256; ++i)
        if (pattern[static_cast<std::size_t>(i)] != i)
            throw DriveError("the PC's test pattern is wrong: byte " + std::to_string(i) + " is " +
                             std::to_string(pattern[static_cast<std::size_t>(i)]));
}

void DriveJobs::setTrackSector(std::uint8_t track, std::uint8_t sector) {
    cable_.requestJob(job::setTrackSector);
    cable_.sendByte(track);
    cable_.sendByte(sector);
}

SectorBytes DriveJobs::readSector(std::uint8_t code) {
    cable_.requestJob(code);
    SectorBytes bytes{};
    std::uint8_t computed = 0;
    for (auto& byte : bytes) {
        byte = cable_.receiveByte();
        computed ^= byte;
    }
    const std::uint8_t received = cable_.receiveByte();
    if (received != computed)
        throw DriveError("checksum mismatch: the PC sent " + hex_to_asc(received) + ", the sector gives " +
                         hex_to_asc(computed));
    return bytes;
}

void DriveJobs::writeSector(const SectorBytes& bytes) {
    cable_.requestJob(job::receiveSector);
    for (const auto byte : bytes) cable_.sendByte(byte);
}

void DriveJobs::moveHead(std::uint8_t halfTrackSteps) {
    cable_.requestJob(job::moveHead);
    cable_.sendByte(halfTrackSteps);
}

void DriveJobs::formatTrack(std::uint8_t track, std::uint8_t id1, std::uint8_t id2) {
    cable_.requestJob(job::formatTrack);
    cable_.sendByte(track);
    cable_.sendByte(id1);
    cable_.sendByte(id2);
}

void DriveJobs::readHeader(const std::array<std::uint8_t, 11>& header) {
    cable_.requestJob(job::readHeader);
    for (const auto byte : header) cable_.sendByte(byte);
}

std::array<std::uint8_t, 2> DriveJobs::sendId() {
    cable_.requestJob(job::sendId);
    std::array<std::uint8_t, 2> id{};
    id[0] = cable_.receiveByte();
    id[1] = cable_.receiveByte();
    return id;
}

std::uint8_t DriveJobs::initialize(const std::string& name) {
    if (name.size() > 255) throw DriveError("a disk name has at most 255 characters");
    cable_.requestJob(job::initialize);
    cable_.sendByte(static_cast<std::uint8_t>(name.size()));
    for (const char c : name) cable_.sendByte(static_cast<std::uint8_t>(c));
    return cable_.receiveByte();
}

void DriveJobs::raw(std::uint8_t code, const std::vector<std::uint8_t>& bytes) {
    cable_.requestJob(code);
    for (const auto byte : bytes) cable_.sendByte(byte);
}

SectorBytes DriveJobs::readBlock(std::uint8_t track, std::uint8_t sector) {
    setTrackSector(track, sector);
    return readSector();
}

void DriveJobs::writeBlock(std::uint8_t track, std::uint8_t sector, const SectorBytes& bytes) {
    setTrackSector(track, sector);
    writeSector(bytes);
}

}  // namespace vesparo
