#include "bench/minimal_pc.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "link/lines.hpp"
#include "link/open_port.hpp"
#include "link/wait.hpp"

namespace vesparo::bench {
namespace {

int sectorsOf(int track) { return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17; }

// Offset of a 1541 sector, or -1 outside the 35 tracks.
long sectorOffset(int track, int sector) {
    if (track < 1 || track > 35 || sector < 0 || sector >= sectorsOf(track)) return -1;
    long blocks = 0;
    for (int t = 1; t < track; ++t) blocks += sectorsOf(t);
    return (blocks + sector) * 256;
}

template <class Ready>
void waitUntil(Ready ready) {
    Waiter waiter;
    while (!ready()) waiter.pause();
}

bool connectPattern() { return !fBusyIn() && fErrorIn() && !fDataIn() && fCmdIn(); }

// The connection sequence, line for line as the server runs it.
void connection() {
    bLPTctrl = 0xFF;
    ParallelInput();
    pBusyOut(L);
    pCmdOut(H);
    pDataOut(H);
    pErrorOut(H);
    pCmdOut(L);
    pDataOut(L);
    pErrorOut(L);
    waitUntil(connectPattern);
    pCmdOut(H);
    pDataOut(H);
    pErrorOut(H);
    ParallelOutput();
    attachedPort().writeData(126);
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
    for (int b = 0; b <= 255; ++b) ByteOut(static_cast<std::uint8_t>(b));
    std::uint8_t b = 0;
    do {
        pBusyOut(H);
        b = ByteIn();
    } while (b != 0);
    pBusyOut(H);
}

}  // namespace

void serveFromMemory(const std::string& cableFile) {
    PortError error;
    const std::unique_ptr<Port> port = openCablePort(cableFile, error);
    if (!port) throw std::runtime_error(error.message);
    attachPort(*port);
    std::vector<std::uint8_t> image(683 * 256, 0);
    const std::array<std::uint8_t, 256> noSector{};
    int track = 18, sector = 0;
    connection();
    Waiter idle;
    for (;;) {
        if (connectPattern()) {
            connection();
            continue;
        }
        if (!fCmdIn() || fErrorIn()) {
            idle.pause();
            continue;
        }
        idle.reset();
        pBusyOut(H);
        const std::uint8_t code = ByteIn();
        const long at = sectorOffset(track, sector);
        switch (code) {
        case 1:
            track = ByteIn();
            sector = ByteIn();
            pBusyOut(L);
            pBusyOut(H);
            break;
        case 3: {
            pBusyOut(L);
            const std::uint8_t* bytes = at < 0 ? noSector.data() : image.data() + at;
            pBusyOut(H);
            std::uint8_t chk = 0;
            for (int i = 0; i < 256; ++i) {
                ByteOut(bytes[i]);
                chk ^= bytes[i];
            }
            ByteOut(chk);
            break;
        }
        case 4: {
            std::array<std::uint8_t, 256> bytes{};
            for (auto& byte : bytes) byte = ByteIn();
            pBusyOut(L);
            if (at >= 0) std::copy(bytes.begin(), bytes.end(), image.begin() + at);
            pBusyOut(H);
            break;
        }
        case 240:
            return;
        default:
            break;
        }
    }
}

}  // namespace vesparo::bench
