// The GPIO backend's cost in register accesses: ioctls per sector read and written,
// counted on the fake GPIO chip whose lines are wired to a virtual cable, with the
// drive's side of the handshake in another thread. A sector read sends the drive 256
// bytes and the checksum (ByteOut); a sector written brings 256 bytes (ByteIn).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "link/cable_drive.hpp"
#include "link/gpio_port.hpp"
#include "link/lines.hpp"
#include "tests/support/fake_gpio_chip.hpp"
#include "tests/support/gpio_cable_bridge.hpp"

namespace vesparo {
namespace {

constexpr int bytesPerSectorRead = 257;
constexpr int bytesPerSectorWritten = 256;

// A fresh cable, the fake chip wired to its PC end and the GPIO port attached to the
// line routines, idle (data lines input, all lines high).
class GpioBench {
public:
    GpioBench() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesparo-gpio-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        PortError error;
        auto cable = CableFile::open(path(), CableSide::pc, error);
        if (!cable) throw std::runtime_error(error.message);
        chip_->recordChanges = false;
        const GpioLines lines = test::GpioCableBridge::wire(*chip_, defaultGpioMap());
        bridge_ = std::make_unique<test::GpioCableBridge>(*chip_, std::move(cable), lines);
        port_ = GpioPort::attach(chip_->open(), "fake GPIO chip", lines, error);
        if (!port_) throw std::runtime_error(error.message);
        attachPort(*port_);
        bLPTctrl = 0xFF;
        ParallelInput();
        pBusyOut(H);
        pCmdOut(H);
        pDataOut(H);
        pErrorOut(H);
    }
    ~GpioBench() {
        port_.reset();
        bridge_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string path() const { return folder_ + "/cable"; }
    std::size_t ioctls() const { return chip_->ioctls; }
    bool busClean() const { return bridge_->conflicts.empty(); }

private:
    std::string folder_;
    std::unique_ptr<test::FakeGpioChip> chip_ = test::FakeGpioChip::raspberryPi();
    std::unique_ptr<test::GpioCableBridge> bridge_;
    std::unique_ptr<GpioPort> port_;
};

template <class Play>
std::thread driveThread(const std::string& cablePath, Play play, bool& ok) {
    return std::thread([cablePath, play, &ok] {
        PortError error;
        auto drive = CableDrive::open(cablePath, error);
        if (!drive) return;
        drive->setTimeout(std::chrono::seconds(30));
        try {
            play(*drive);
            ok = true;
        } catch (const DriveTimeout&) {
        }
    });
}

void report(benchmark::State& state, const GpioBench& bench, std::size_t before, int bytesPerSector, bool ok) {
    if (!ok) state.SkipWithError("the drive's end failed");
    if (!bench.busClean()) state.SkipWithError("the bus was driven from both sides");
    const double ioctls = static_cast<double>(bench.ioctls() - before);
    const double sectors = static_cast<double>(state.iterations());
    state.counters["ioctls/sector"] = ioctls / sectors;
    state.counters["ioctls/byte"] = ioctls / (sectors * bytesPerSector);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytesPerSector);
}

void BM_GpioSectorRead(benchmark::State& state) {
    GpioBench bench;
    const long total = static_cast<long>(state.max_iterations) * bytesPerSectorRead;
    bool ok = false;
    std::thread drive = driveThread(bench.path(), [total](CableDrive& end) {
        for (long i = 0; i < total; ++i) benchmark::DoNotOptimize(end.receiveByte());
    }, ok);
    const std::size_t before = bench.ioctls();
    for (auto _ : state)
        for (int i = 0; i < bytesPerSectorRead; ++i) ByteOut(static_cast<std::uint8_t>(i));
    drive.join();
    report(state, bench, before, bytesPerSectorRead, ok);
}

void BM_GpioSectorWritten(benchmark::State& state) {
    GpioBench bench;
    const long total = static_cast<long>(state.max_iterations) * bytesPerSectorWritten;
    bool ok = false;
    std::thread drive = driveThread(bench.path(), [total](CableDrive& end) {
        for (long i = 0; i < total; ++i) end.sendByte(static_cast<std::uint8_t>(i));
    }, ok);
    const std::size_t before = bench.ioctls();
    for (auto _ : state)
        for (int i = 0; i < bytesPerSectorWritten; ++i) benchmark::DoNotOptimize(ByteIn());
    drive.join();
    report(state, bench, before, bytesPerSectorWritten, ok);
}

BENCHMARK(BM_GpioSectorRead)->UseRealTime();
BENCHMARK(BM_GpioSectorWritten)->UseRealTime();

}  // namespace
}  // namespace vesparo
