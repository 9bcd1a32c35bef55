// Raw throughput of the virtual cable: bytes per second through ByteOut and ByteIn
// against the drive's side of the handshake, in another thread or another process.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "link/cable_drive.hpp"
#include "link/lines.hpp"
#include "link/open_port.hpp"

namespace vesparo {
namespace {

constexpr int bytesPerIteration = 256;

enum class Peer { thread, process };

// A fresh cable file in a folder of its own, with the PC's end attached to the line
// routines and idle (data lines input, all lines high).
class BenchCable {
public:
    BenchCable() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesparo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        PortError error;
        port_ = openCablePort(path(), error);
        if (!port_) throw std::runtime_error(error.message);
        attachPort(*port_);
        bLPTctrl = 0xFF;
        ParallelInput();
        pBusyOut(H);
        pCmdOut(H);
        pDataOut(H);
        pErrorOut(H);
    }
    ~BenchCable() {
        port_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string path() const { return folder_ + "/cable"; }

private:
    std::string folder_;
    std::unique_ptr<Port> port_;
};

// Runs `play` on the drive's end of the cable in a thread or a child process.
class DrivePeer {
public:
    template <class Play>
    DrivePeer(Peer kind, const std::string& cablePath, Play play) {
        const auto drive = [cablePath, play] {
            PortError error;
            auto cable = CableDrive::open(cablePath, error);
            if (!cable) return false;
            cable->setTimeout(std::chrono::seconds(30));
            try {
                play(*cable);
            } catch (const DriveTimeout&) {
                return false;
            }
            return true;
        };
        if (kind == Peer::thread) {
            thread_ = std::thread([this, drive] { ok_ = drive(); });
        } else {
            child_ = ::fork();
            if (child_ == 0) ::_exit(drive() ? 0 : 1);
        }
    }
    // Waits for the drive's end; false when it failed.
    bool finish() {
        if (thread_.joinable()) thread_.join();
        if (child_ > 0) {
            int status = 0;
            ::waitpid(child_, &status, 0);
            ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        return ok_;
    }

private:
    std::thread thread_;
    pid_t child_ = -1;
    bool ok_ = false;
};

void BM_RawCableByteOut(benchmark::State& state, Peer peer) {
    BenchCable cable;
    const long total = static_cast<long>(state.max_iterations) * bytesPerIteration;
    DrivePeer drive(peer, cable.path(), [total](CableDrive& end) {
        for (long i = 0; i < total; ++i) benchmark::DoNotOptimize(end.receiveByte());
    });
    for (auto _ : state)
        for (int i = 0; i < bytesPerIteration; ++i) ByteOut(static_cast<std::uint8_t>(i));
    if (!drive.finish()) state.SkipWithError("the drive's end failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytesPerIteration);
}

void BM_RawCableByteIn(benchmark::State& state, Peer peer) {
    BenchCable cable;
    const long total = static_cast<long>(state.max_iterations) * bytesPerIteration;
    DrivePeer drive(peer, cable.path(), [total](CableDrive& end) {
        for (long i = 0; i < total; ++i) end.sendByte(static_cast<std::uint8_t>(i));
    });
    for (auto _ : state)
        for (int i = 0; i < bytesPerIteration; ++i) benchmark::DoNotOptimize(ByteIn());
    if (!drive.finish()) state.SkipWithError("the drive's end failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytesPerIteration);
}

BENCHMARK_CAPTURE(BM_RawCableByteOut, thread, Peer::thread)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawCableByteOut, process, Peer::process)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawCableByteIn, thread, Peer::thread)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawCableByteIn, process, Peer::process)->UseRealTime();

}  // namespace
}  // namespace vesparo
