#pragma once
// A small PC side for testing the virtual drive: the PC's half of the connection and
// a job loop over an in-memory 1541 image, built from the line routines. It runs in
// a thread of the test; stop() ends it wherever it waits.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/port.hpp"

namespace vesparo::test {

class PcPeer {
public:
    // Attaches to the cable file (created when missing) and starts serving.
    explicit PcPeer(const std::string& cablePath, std::vector<std::uint8_t> image = {});
    ~PcPeer();  // stop()

    // Ends the peer (also when it waits in a byte transfer) and joins its thread.
    void stop();
    // Waits until the peer ends by itself (quit job); false when it takes too long.
    bool waitForQuit(int seconds = 20);

    // What the peer saw, one entry per event ("connected", "job 1 18 0", ...);
    // read it only after stop() or waitForQuit().
    const std::vector<std::string>& log() const { return log_; }
    const std::vector<std::uint8_t>& image() const { return image_; }
    // The sector of the image at a place of the 1541 layout.
    std::vector<std::uint8_t> sector(int track, int sector) const;
    std::string failure() const { return failure_; }

    // Set before the drive asks: job 3 sends a wrong checksum; job 10 answers this.
    std::atomic<bool> corruptChecksum{false};
    std::atomic<int> initReply{0};

private:
    void run();
    void connection();
    void serve(std::uint8_t code);

    std::unique_ptr<Port> port_;
    std::vector<std::uint8_t> image_;
    std::vector<std::string> log_;
    std::string failure_;
    int track_ = 18, sector_ = 0;
    std::uint8_t id_[2] = {'0', '0'};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// Offset of a track and sector in a 35-track 1541 image, or -1 outside it.
long d64Offset(int track, int sector);
inline constexpr std::size_t d64Size = 683 * 256;

}  // namespace vesparo::test
