#include "tests/e2e/drive_pc_peer.hpp"

#include <chrono>
#include <stdexcept>

#include "common/console.hpp"
#include "link/lines.hpp"
#include "link/open_port.hpp"
#include "link/protocol.hpp"
#include "link/wait.hpp"

namespace vesparo::test {

namespace {

struct Stopped {};

void stopTransfer() { throw Stopped{}; }

// The peer's own waits outside the byte transfer look at the same flag.
template <class Ready>
void waitUntil(Ready ready) {
    Waiter waiter;
    while (!ready()) {
        if (console::interruptRequested) throw Stopped{};
        waiter.pause();
    }
}

int sectorsOf(int track) { return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17; }

}  // namespace

long d64Offset(int track, int sector) {
    if (track < 1 || track > 35 || sector < 0 || sector >= sectorsOf(track)) return -1;
    long blocks = 0;
    for (int t = 1; t < track; ++t) blocks += sectorsOf(t);
    return (blocks + sector) * 256;
}

PcPeer::PcPeer(const std::string& cablePath, std::vector<std::uint8_t> image) : image_(std::move(image)) {
    if (image_.empty()) image_.assign(d64Size, 0);
    PortError error;
    port_ = openCablePort(cablePath, error);
    if (!port_) throw std::runtime_error(error.message);
    attachPort(*port_);
    setTransferInterruptHandler(stopTransfer);
    console::interruptRequested = false;
    thread_ = std::thread([this] { run(); });
}

PcPeer::~PcPeer() { stop(); }

void PcPeer::stop() {
    if (!thread_.joinable()) return;
    console::interruptRequested = true;
    thread_.join();
    console::interruptRequested = false;
    setTransferInterruptHandler(nullptr);
}

bool PcPeer::waitForQuit(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!finished_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool quit = finished_;
    stop();
    return quit;
}

std::vector<std::uint8_t> PcPeer::sector(int track, int sector) const {
    const long at = d64Offset(track, sector);
    if (at < 0) return {};
    return {image_.begin() + at, image_.begin() + at + 256};
}

void PcPeer::run() {
    try {
        connection();
        Waiter idle;
        for (;;) {
            if (!fBusyIn() && fErrorIn() && !fDataIn() && fCmdIn()) {
                connection();
                idle.reset();
            } else if (fCmdIn() && !fErrorIn()) {
                pBusyOut(H);
                const std::uint8_t code = ByteIn();
                if (code == 240) {
                    log_.push_back("job 240");
                    break;
                }
                serve(code);
                idle.reset();
            } else {
                if (console::interruptRequested) throw Stopped{};
                idle.pause();
            }
        }
    } catch (const Stopped&) {
    } catch (const std::exception& error) {
        failure_ = error.what();
    }
    finished_ = true;
}

void PcPeer::connection() {
    bLPTctrl = 0xFF;
    ParallelInput();
    pBusyOut(L);
    pCmdOut(H);
    pDataOut(H);
    pErrorOut(H);
    pCmdOut(L);
    pDataOut(L);
    pErrorOut(L);
    waitUntil([] { return !fBusyIn() && fErrorIn() && !fDataIn() && fCmdIn(); });
    pCmdOut(H);
    pDataOut(H);
    pErrorOut(H);
    ParallelOutput();
    attachedPort().writeData(connectAnswer);
    pBusyOut(H);
    waitUntil([] { return !fBusyIn() && !fDataIn() && !fCmdIn() && !fErrorIn(); });
    ParallelInput();
    const struct {
        bool (*in)();
        void (*out)(bool);
    } walk[] = {{fCmdIn, pCmdOut}, {fDataIn, pDataOut}, {fErrorIn, pErrorOut}, {fBusyIn, pBusyOut}};
    for (const auto& line : walk) {
        waitUntil(line.in);
        line.out(L);
        waitUntil([&] { return !line.in(); });
        line.out(H);
    }
    pCmdOut(H);
    pDataOut(H);
    pErrorOut(H);
    for (int i = 0; i < 256; ++i) ByteOut(static_cast<std::uint8_t>(i));
    int received = 0;
    std::uint8_t b = 0;
    do {
        pBusyOut(H);
        b = ByteIn();
        ++received;
    } while (b != 0);
    pBusyOut(H);
    log_.push_back("connected after " + std::to_string(received) + " bytes");
}

void PcPeer::serve(std::uint8_t code) {
    std::string entry = "job " + std::to_string(code);
    const auto receive = [&](int count) {
        for (int i = 0; i < count; ++i) entry += " " + std::to_string(ByteIn());
    };
    switch (code) {
    case 1:
        track_ = ByteIn();
        sector_ = ByteIn();
        entry += " " + std::to_string(track_) + " " + std::to_string(sector_);
        break;
    case 3:
    case 9: {
        pBusyOut(L);
        const auto bytes = sector(track_, sector_);
        pBusyOut(H);
        std::uint8_t checksum = corruptChecksum ? 1 : 0;
        for (int i = 0; i < 256; ++i) {
            const std::uint8_t by = bytes.empty() ? 0 : bytes[static_cast<std::size_t>(i)];
            ByteOut(by);
            checksum ^= by;
        }
        ByteOut(checksum);
        break;
    }
    case 4: {
        std::uint8_t bytes[256];
        for (auto& by : bytes) by = ByteIn();
        const long at = d64Offset(track_, sector_);
        if (at >= 0) std::copy(bytes, bytes + 256, image_.begin() + at);
        entry += " " + std::to_string(track_) + " " + std::to_string(sector_);
        break;
    }
    case 2:
    case 5:
        receive(1);
        break;
    case 6:
        track_ = ByteIn();
        id_[0] = ByteIn();
        id_[1] = ByteIn();
        entry += " " + std::to_string(track_) + " " + std::string(1, char(id_[0])) + std::string(1, char(id_[1]));
        break;
    case 7:
        receive(11);
        break;
    case 8:
        ByteOut(id_[0]);
        ByteOut(id_[1]);
        break;
    case 10: {
        const int length = ByteIn();
        std::string name;
        for (int i = 0; i < length; ++i) name += static_cast<char>(ByteIn());
        entry += " " + std::to_string(length) + " '" + name + "'";
        ByteOut(static_cast<std::uint8_t>(initReply.load()));
        break;
    }
    default:
        break;  // 11 and unknown codes carry nothing here
    }
    log_.push_back(entry);
}

}  // namespace vesparo::test
