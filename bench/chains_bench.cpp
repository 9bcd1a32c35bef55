// Writing a file that fills a blank disk, through the library: the block search in
// its order, each block and each map change written to the image file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "diskimage/bam.hpp"
#include "diskimage/chains.hpp"
#include "diskimage/create.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"
#include "diskimage/mount.hpp"

namespace {

using namespace vesparo;

// Device 1 with a blank, mounted image of the kind; handle 1 on it.
struct BlankDisk {
    explicit BlankDisk(TEmutype kind) : device(std::make_unique<TEmuDevice>()) {
        char pattern[] = "/tmp/vesparo-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        resetLibrary();
        device->FStype = kind;
        device->Drv[0].PCfile = dir + "/disk" + std::string(kindInfo(kind).extension);
        device->Drv[0].InUse = true;
        lib.Device[1] = device.get();
        lib.DriveHandles[1].hFilename = "bench";
        lib.DriveHandles[1].hbDevNo = 1;
        lib.DriveHandles[1].hDrvNum = 1;
        CreateDiskImage(1, "BENCH", "ZK 2A");
        InitDxx(1);
    }
    ~BlankDisk() {
        resetLibrary();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::unique_ptr<TEmuDevice> device;
    std::string dir;
};

int blocksFree(const KindInfo& info) {
    int free = 0;
    for (int t = 1; t <= MaxTracks(1); ++t)
        if (t != info.dirTrack)
            for (int s = 0; s < sectorCount(info, t); ++s) free += SectorIsFree(1, t, s);
    return free;
}

void fillDisk(benchmark::State& state) {
    const auto kind = static_cast<TEmutype>(state.range(0));
    std::size_t blocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BlankDisk disk(kind);
        const std::vector<std::uint8_t> data(static_cast<std::size_t>(blocksFree(kindInfo(kind))) * coBlockData, 0x55);
        state.ResumeTiming();
        BlockPlace first{};
        if (!WriteChain(1, data, first, blocks)) state.SkipWithError("the file did not fit");
    }
    state.SetLabel(std::string(kindInfo(kind).name));
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["blocks/s"] =
        benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(fillDisk)->Arg(Emu1541)->Arg(Emu8250)->Arg(EmuD16)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
