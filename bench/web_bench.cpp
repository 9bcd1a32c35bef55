// Sector reads while the web page is watched: two servers on the virtual cable, one
// without the page and one whose page a client polls (its state ten times a second,
// more often than the page itself asks) while another follows the trace as events.
// They take turns with the drive side, a round of sectors each; the watched server's
// share of the plain one's rate says what the page costs the drive.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/cable_drive.hpp"

namespace vesparo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The drive side spins on one core; the servers and the clients run on the others.
struct Cores {
    int drive = 0;
    cpu_set_t others;
    Cores() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ::sched_getaffinity(0, sizeof allowed, &allowed);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) drive = c;
        others = allowed;
        if (CPU_COUNT(&others) > 1) CPU_CLR(drive, &others);
    }
};
const Cores cores;

void runOnDriveCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cores.drive, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

void runBesideTheDrive() { ::sched_setaffinity(0, sizeof cores.others, &cores.others); }

class Server {
public:
    explicit Server(bool withPage) {
        char pattern[] = "/tmp/vesparo-webbench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        PortError error;
        drive = CableDrive::open(dir_ + "/bench.cable", error);
        if (!drive) throw std::runtime_error(error.message);
        drive->setTimeout(30s);
        const std::string binary = std::string(VESPARO_BIN_DIR) + "/vesparo";
        std::vector<std::string> args = {binary, "--cable=" + dir_ + "/bench.cable", "/P1", "/D1541", "/FBENCH.D64",
                                         "--control=off"};
        if (withPage) args.insert(args.end(), {"--web", "0"});
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const std::string trace = dir_ + "/trace.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        runBesideTheDrive();  // a process started inherits the cores of the thread that starts it
        const int failed = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
        runOnDriveCore();
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) throw std::runtime_error("cannot start " + binary);
        drive->connect();
        if (withPage) port = portFrom(trace);
    }

    ~Server() {
        drive->requestJob(240);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void readSector(int track, int sector) {
        drive->requestJob(1);
        drive->sendByte(static_cast<std::uint8_t>(track));
        drive->sendByte(static_cast<std::uint8_t>(sector));
        drive->requestJob(3);
        for (int i = 0; i < 257; ++i) benchmark::DoNotOptimize(drive->receiveByte());
    }

    std::unique_ptr<CableDrive> drive;
    int port = 0;

private:
    static int portFrom(const std::string& trace) {
        const std::regex address("Web page http://127\\.0\\.0\\.1:([0-9]+)/");
        for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
            std::ifstream file(trace);
            std::stringstream text;
            text << file.rdbuf();
            std::smatch found;
            const std::string out = text.str();
            if (std::regex_search(out, found, address)) return std::stoi(found[1]);
        }
        throw std::runtime_error("the server showed no web page in " + trace);
    }

    std::string dir_;
    pid_t pid_ = -1;
};

// A client that polls the page's state and one that follows the trace, until stopped.
class Watchers {
public:
    explicit Watchers(int port) {
        poller_ = std::thread([this, port] {
            runBesideTheDrive();
            httplib::Client client("127.0.0.1", port);
            while (!stop_) {
                if (auto answer = client.Get("/api/state"); answer && answer->status == 200) ++polls;
                std::this_thread::sleep_for(100ms);
            }
        });
        follower_ = std::thread([this, port] {
            runBesideTheDrive();
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(2, 0);
            while (!stop_)
                client.Get("/api/events", [this](const char*, std::size_t length) {
                    traceBytes += length;
                    return !stop_;
                });
        });
    }
    ~Watchers() {
        stop_ = true;
        poller_.join();
        follower_.join();
    }
    std::atomic<long> polls{0};
    std::atomic<long> traceBytes{0};

private:
    std::atomic<bool> stop_{false};
    std::thread poller_, follower_;
};

Clock::duration readRound(Server& server, int count) {
    server.readSector(18, 0);  // wakes a side that slept while the other one worked
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) server.readSector(1 + i % 35, i % 17);
    return Clock::now() - start;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_SectorReadsWhileThePageIsWatched(benchmark::State& state) {
    runOnDriveCore();
    Server plain(false);
    Server watched(true);
    Watchers watchers(watched.port);
    const int round = static_cast<int>(state.range(0));
    readRound(plain, 50);
    readRound(watched, 50);
    Clock::duration plainTime{}, watchedTime{};
    for (auto _ : state) {
        plainTime += readRound(plain, round);
        watchedTime += readRound(watched, round);
    }
    const double sectors = static_cast<double>(state.iterations()) * round;
    state.counters["plain_us_per_sector"] = 1e6 * seconds(plainTime) / sectors;
    state.counters["watched_us_per_sector"] = 1e6 * seconds(watchedTime) / sectors;
    state.counters["watched_share_pct"] = 100.0 * seconds(plainTime) / seconds(watchedTime);
    state.counters["state_polls"] = static_cast<double>(watchers.polls);
    state.counters["trace_bytes"] = static_cast<double>(watchers.traceBytes);
}
BENCHMARK(BM_SectorReadsWhileThePageIsWatched)->Arg(200)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vesparo
