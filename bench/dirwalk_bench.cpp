// The directory walk of `dir` (mount, then every entry in chain order) over images
// whose directory chain runs through thousands of sectors: a 1581 and a D16, each made
// here. The time grows with the sectors visited: each is read once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diskimage/attach.hpp"
#include "diskimage/create.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/model.hpp"
#include "diskimage/mount.hpp"
#include "diskimage/sectors.hpp"
#include "host/files.hpp"

namespace {

using namespace vesparo;

constexpr int deviceNumber = 1;
constexpr std::uint8_t walker = 1;

// Device 1 serving one image file through handle 1, as vesparo-image sets it up.
class Library {
public:
    Library(const std::string& path, TEmutype kind) : device_(std::make_unique<TEmuDevice>()) {
        resetLibrary();
        lib.DriveHandles[walker].hFilename = "BENCH";
        AttachImage(walker, deviceNumber, *device_, kind, path);
    }
    ~Library() { resetLibrary(); }
    TEmuDrive& drive() { return device_->Drv[0]; }

private:
    std::unique_ptr<TEmuDevice> device_;
};

// A blank image of the kind whose directory chain runs from its first directory
// sector through `sectors` sectors in all, each holding one entry, the links taking
// the image's sectors in file order past the system sectors.
std::string makeImage(TEmutype kind, int sectors) {
    const KindInfo& info = kindInfo(kind);
    const std::string path = std::filesystem::temp_directory_path() /
                             ("vesparo-dirwalk-" + std::to_string(::getpid()) + std::string(info.extension));
    Library library(path, kind);
    if (!CreateDiskImage(walker, "DIRWALK", "DW 2" + std::string(info.dosType.substr(1)))) return {};
    InitDxx(walker);
    std::vector<std::pair<int, int>> chain{{info.dirTrack, info.dirSector}};
    for (int t = 1; t <= info.maxTracks && static_cast<int>(chain.size()) < sectors; ++t)
        for (int s = 0; s < sectorCount(info, t) && static_cast<int>(chain.size()) < sectors; ++s)
            if (t != info.dirTrack && !(t == 18 && kind == EmuD16)) chain.push_back({t, s});
    std::vector<std::uint8_t> bytes(fullImageSectors(info) * 256);
    host::File file = host::File::open(path, host::Access::ReadWrite);
    file.readAt(0, bytes.data(), bytes.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        auto* sector = bytes.data() + Translate2AbsPos(walker, chain[i].first, chain[i].second);
        const bool last = i + 1 == chain.size();
        sector[0] = static_cast<std::uint8_t>(last ? 0 : chain[i + 1].first);
        sector[1] = static_cast<std::uint8_t>(last ? 0xFF : chain[i + 1].second);
        sector[2] = 0x82;
        const std::string name = "F" + std::to_string(i);
        for (int c = 0; c < 16; ++c)
            sector[5 + c] = c < static_cast<int>(name.size()) ? static_cast<std::uint8_t>(name[c]) : 0xA0;
    }
    file.writeAt(0, bytes.data(), bytes.size());
    return path;
}

void walkDirectory(benchmark::State& state, TEmutype kind) {
    const int sectors = static_cast<int>(state.range(0));
    const std::string path = makeImage(kind, sectors);
    if (path.empty()) {
        state.SkipWithError("cannot make the image");
        return;
    }
    std::uint64_t entries = 0;
    std::uint64_t reads = 0;
    for (auto _ : state) {
        Library library(path, kind);
        const std::uint64_t readsBefore = host::readCount();
        InitDxx(walker);
        FindFirstDxx(walker);
        std::uint64_t listed = 0;
        for (FindNextDxx(walker); library.drive().DiskStatus == dsNothingPending; FindNextDxx(walker)) ++listed;
        reads = host::readCount() - readsBefore;
        entries = listed;
        benchmark::DoNotOptimize(listed);
    }
    std::filesystem::remove(path);
    if (entries != static_cast<std::uint64_t>(sectors)) state.SkipWithError("the walk missed entries");
    state.counters["entries"] = static_cast<double>(entries);
    // The header once, then each directory sector once.
    state.counters["reads_per_sector"] = static_cast<double>(reads - 1) / sectors;
    state.SetItemsProcessed(state.iterations() * sectors);
}

void BM_DirWalk1581(benchmark::State& state) { walkDirectory(state, Emu1581); }
void BM_DirWalkD16(benchmark::State& state) { walkDirectory(state, EmuD16); }

BENCHMARK(BM_DirWalk1581)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirWalkD16)->Arg(3000)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace
