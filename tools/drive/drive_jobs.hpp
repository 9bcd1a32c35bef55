#pragma once
// The virtual drive's job level: each job request as the drive's controller makes it
// over the cable, with the job's bytes in the order the job defines.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/cable_drive.hpp"
#include "link/protocol.hpp"

namespace vesparo {

using SectorBytes = std::array<std::uint8_t, 256>;

// A failure of the drive's own work: a bad checksum, a broken chain, a missing file.
class DriveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DriveJobs {
public:
    explicit DriveJobs(CableDrive& cable) : cable_(cable) {}

    // A new connection; fails when the PC's test pattern is not 0 to 255.
    void connect();
    void setTrackSector(std::uint8_t track, std::uint8_t sector);
    // Job 3 or 9: the sector and its checksum; a checksum that does not match is an error.
    SectorBytes readSector(std::uint8_t code = job::sendSector);
    void writeSector(const SectorBytes& bytes);
    void moveHead(std::uint8_t halfTrackSteps);
    void formatTrack(std::uint8_t track, std::uint8_t id1, std::uint8_t id2);
    void readHeader(const std::array<std::uint8_t, 11>& header);
    std::array<std::uint8_t, 2> sendId();
    std::uint8_t initialize(const std::string& name);  // the PC's reply byte
    void raw(std::uint8_t code, const std::vector<std::uint8_t>& bytes);
    // A reset once the jobs that follow have carried `bytes` bytes (CableDrive::resetAfter).
    void resetAfter(unsigned bytes) { cable_.resetAfter(bytes); }

    // Job 1 and then job 3 / job 4: one sector at a place.
    SectorBytes readBlock(std::uint8_t track, std::uint8_t sector);
    void writeBlock(std::uint8_t track, std::uint8_t sector, const SectorBytes& bytes);

private:
    CableDrive& cable_;
};

}  // namespace vesparo
