// A 1581 disk's worth of files (20 files, 3,160 blocks) copied into an image and out
// of it again, through a mounted folder with cp and with vesparo-image write and
// extract. Each iteration starts from a blank image. Skipped where FUSE is missing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace vesparo {
namespace {

namespace fs = std::filesystem;

constexpr int fileCount = 20;
constexpr std::size_t fileBytes = 158 * 254;  // 20 of them fill the 3,160 blocks of a 1581 disk

std::string tool() { return std::string(VESPARO_BIN_DIR) + "/vesparo-image"; }

// Runs the program to its end; true when it exits 0.
bool runs(const std::vector<std::string>& words, const std::string& cwd = {}) {
    std::vector<std::string> args = words;
    std::vector<char*> argv;
    for (std::string& word : args) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const bool started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder with the files to copy, a blank image made again for each iteration, and
// a folder for what comes out.
class Workspace {
public:
    Workspace() {
        char pattern[] = "/tmp/vesparo-mount-bench-XXXXXX";
        root_ = ::mkdtemp(pattern);
        fs::create_directories(root_ + "/in");
        for (int f = 0; f < fileCount; ++f) {
            std::ofstream out(root_ + "/in/" + name(f), std::ios::binary);
            for (std::size_t i = 0; i < fileBytes; ++i) out.put(static_cast<char>(i * 7 + f));
        }
    }
    ~Workspace() { fs::remove_all(root_); }
    static std::string name(int f) { return "file" + std::to_string(f) + ".prg"; }
    std::string in(int f) const { return root_ + "/in/" + name(f); }
    std::string image() const { return root_ + "/disk.d81"; }
    std::string mountPoint() const { return root_ + "/mnt"; }
    std::string out() const { return root_ + "/out"; }
    bool fresh() const {
        fs::remove_all(out());
        fs::create_directories(out());
        fs::create_directories(mountPoint());
        fs::remove(image());
        return runs({tool(), "create", image()});
    }

private:
    std::string root_;
};

bool fuseUsable() { return ::access("/dev/fuse", R_OK | W_OK) == 0 && runs({"fusermount3", "--version"}); }

void BM_MountCopyIn(benchmark::State& state) {
    if (!fuseUsable()) return state.SkipWithError("needs /dev/fuse and fusermount3");
    const Workspace work;
    std::vector<std::string> cp{"cp"};
    for (int f = 0; f < fileCount; ++f) cp.push_back(work.in(f));
    cp.push_back(work.mountPoint() + "/");
    for (auto _ : state) {
        state.PauseTiming();
        if (!work.fresh() || !runs({tool(), "mount", work.image(), work.mountPoint()}))
            return state.SkipWithError("cannot mount");
        state.ResumeTiming();
        const bool copied = runs(cp);
        state.PauseTiming();
        runs({tool(), "unmount", work.mountPoint()});
        if (!copied) return state.SkipWithError("cp into the folder failed");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fileCount * fileBytes);
}

// The files in one command, as a user puts them on a disk.
std::vector<std::string> writeAll(const Workspace& work) {
    std::vector<std::string> write{tool(), "write", work.image()};
    for (int f = 0; f < fileCount; ++f) write.push_back(work.in(f));
    return write;
}

void BM_ToolWrite(benchmark::State& state) {
    const Workspace work;
    const std::vector<std::string> write = writeAll(work);
    for (auto _ : state) {
        state.PauseTiming();
        if (!work.fresh()) return state.SkipWithError("cannot create the image");
        state.ResumeTiming();
        if (!runs(write)) return state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fileCount * fileBytes);
}

void BM_MountCopyOut(benchmark::State& state) {
    if (!fuseUsable()) return state.SkipWithError("needs /dev/fuse and fusermount3");
    const Workspace work;
    if (!work.fresh()) return state.SkipWithError("cannot create the image");
    if (!runs(writeAll(work))) return state.SkipWithError("write failed");
    std::vector<std::string> cp{"cp"};
    for (int f = 0; f < fileCount; ++f) cp.push_back(work.mountPoint() + "/" + Workspace::name(f));
    cp.push_back(work.out() + "/");
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(work.out());
        fs::create_directories(work.out());
        // Mounted afresh: nothing read before is cached.
        if (!runs({tool(), "mount", work.image(), work.mountPoint(), "--read-only"}))
            return state.SkipWithError("cannot mount");
        state.ResumeTiming();
        const bool copied = runs(cp);
        state.PauseTiming();
        runs({tool(), "unmount", work.mountPoint()});
        if (!copied) return state.SkipWithError("cp out of the folder failed");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fileCount * fileBytes);
}

void BM_ToolExtract(benchmark::State& state) {
    const Workspace work;
    if (!work.fresh()) return state.SkipWithError("cannot create the image");
    if (!runs(writeAll(work))) return state.SkipWithError("write failed");
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(work.out());
        fs::create_directories(work.out());
        state.ResumeTiming();
        if (!runs({tool(), "extract", work.image(), "*"}, work.out())) return state.SkipWithError("extract failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fileCount * fileBytes);
}

BENCHMARK(BM_MountCopyIn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToolWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MountCopyOut)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToolExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vesparo
