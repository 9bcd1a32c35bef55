// The directory of images: job 11's work over a folder of 143 images (a full listing
// of 144 entries with the directory image) against cc1541 writing an image with 144
// entries, timed side by side in the same run; the first page of a folder of 10,000
// images; job 10 finding a name among 10,000 files. The server's own code runs in this
// process (job 11 carries no bytes on the cable); cc1541 runs as a whole process, as a
// user would run it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "diskimage/model.hpp"
#include "main/browse.hpp"
#include "main/imagedir.hpp"
#include "main/images.hpp"
#include "main/state.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr off_t imageSize = 174848;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Folders of images made once per run (sparse files of full size) and removed at exit.
class Folders {
public:
    ~Folders() {
        std::error_code ignored;
        if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
    }
    // IMG10000.D64 ... in capitals as a Commodore names them, or in small letters.
    const std::string& withImages(int count, bool small = false) {
        const int key = small ? -count : count;
        auto it = made_.find(key);
        if (it != made_.end()) return it->second;
        if (base_.empty()) {
            char pattern[] = "/tmp/vesparo-bench-dirs-XXXXXX";
            if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
            base_ = pattern;
        }
        const std::string folder = base_ + "/" + std::to_string(key);
        std::filesystem::create_directory(folder);
        for (int i = 0; i < count; ++i) {
            const std::string path = folder + (small ? "/img" : "/IMG") + std::to_string(10000 + i) + (small ? ".d64" : ".D64");
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::ftruncate(fd, imageSize) != 0) throw std::runtime_error("cannot make " + path);
            ::close(fd);
        }
        return made_.emplace(key, folder).first->second;
    }
    const std::string& base() { return base_; }

private:
    std::string base_;
    std::map<int, std::string> made_;
};

Folders folders;

// The server's devices and handles as its start-up leaves them, serving from `root`.
class ServerAt {
public:
    explicit ServerAt(const std::string& root) {
        using namespace vesparo;
        if (::getcwd(previous_, sizeof previous_) == nullptr || ::chdir(root.c_str()) != 0)
            throw std::runtime_error("cannot enter " + root);
        resetLibrary();
        server = ServerState{};
        server.disk1 = Disk::onDevice(1, 1);
        server.disk2 = Disk::onDevice(2, 2);
        lib.DriveHandles[1].hFilename = "Dev1_Chan0";
        server.disk1.reattach(Emu1541, "SERVED.D64");
        setUpDirectoryImageDevice();
        startBrowsingAtRoot();
    }
    ~ServerAt() {
        vesparo::resetLibrary();
        vesparo::server = vesparo::ServerState{};
        if (::chdir(previous_) != 0) std::perror("chdir");
    }

    // False, with the benchmark skipped, when no directory of images could be made.
    bool job11(benchmark::State& state) {
        std::string why;
        if (vesparo::writeImageDirectory(why)) return true;
        state.SkipWithError(("no directory of images: " + why).c_str());
        return false;
    }

private:
    char previous_[4096] = {};
};

// cc1541 making an image of 144 entries (0 blocks each, like the listing's).
class Cc1541Run {
public:
    explicit Cc1541Run(const std::string& image) : image_(image) {
        args_ = {"cc1541", "-m", "-n", "D64 IMAGE", "-i", "zk 2a"};
        for (int i = 0; i < 144; ++i) {
            args_.push_back("-f");
            args_.push_back("IMG" + std::to_string(10000 + i) + ".D64");
            args_.push_back("-L");
        }
        args_.push_back(image_);
    }
    // False, with the benchmark skipped, when cc1541 is missing or fails.
    bool run(benchmark::State& state) {
        std::filesystem::remove(image_);
        std::vector<char*> argv;
        for (std::string& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, "cc1541", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
        state.SkipWithError("cc1541 is missing or failed (scripts/setup.sh installs it)");
        return false;
    }

private:
    std::string image_;
    std::vector<std::string> args_;
};

void BM_Job11Over143ImagesAgainstCc1541(benchmark::State& state) {
    const std::string& root = folders.withImages(143);
    Cc1541Run cc1541(folders.base() + "/cc1541.d64");
    ServerAt at(root);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!at.job11(state)) break;
        ours += millisecondsSince(start);
        start = Clock::now();
        if (!cc1541.run(state)) break;
        theirs += millisecondsSince(start);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["job11_ms"] = ours / n;
    state.counters["cc1541_ms"] = theirs / n;
    state.counters["ratio"] = ours / theirs;  // target: at most 2
    state.SetLabel("144 entries; ratio = job 11 / cc1541 (target <= 2)");
}
BENCHMARK(BM_Job11Over143ImagesAgainstCc1541)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_FirstPageOf10000Images(benchmark::State& state) {
    ServerAt at(folders.withImages(10000));
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!at.job11(state)) break;
        total += millisecondsSince(start);
    }
    state.counters["first_page_ms"] = total / static_cast<double>(state.iterations());
    state.SetLabel("job 11 in a folder of 10,000 images (target <= 50 ms)");
}
BENCHMARK(BM_FirstPageOf10000Images)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// Names on disk in capitals are found by their name alone; in small letters the folder
// is read (any mix of cases could be there).
void BM_Job10FindsANameAmong10000Files(benchmark::State& state) {
    const bool small = state.range(0) != 0;
    ServerAt at(folders.withImages(10000, small));
    // By the name without its extension, and by the name as listed.
    const std::string names[] = {"IMG19998", "IMG15000.D64"};
    double total = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        vesparo::Chosen chosen;
        const auto start = Clock::now();
        const vesparo::Choice choice =
            vesparo::chooseByName(names[k++ % 2], vesparo::kindInfo(vesparo::Emu1541), vesparo::directoryCapacity(), chosen);
        total += millisecondsSince(start);
        if (choice != vesparo::Choice::image) state.SkipWithError("not found");
        benchmark::DoNotOptimize(chosen.path);
    }
    state.counters["find_ms"] = total / static_cast<double>(state.iterations());
    state.SetLabel(small ? "job 10's lookup, names on disk in small letters (target <= 5 ms)"
                         : "job 10's lookup, names on disk in capitals (target <= 5 ms)");
}
BENCHMARK(BM_Job10FindsANameAmong10000Files)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace
