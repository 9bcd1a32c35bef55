// The server against a drive played on the virtual cable: sector reads (jobs 1 and 3)
// at full speed, and the cost of the idle server. The raw cable benchmark of the same
// binary gives the byte rate the server is measured against.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "link/cable_drive.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A running server in a fresh directory, its trace going to a file there.
class ServerProcess {
public:
    ServerProcess() {
        char pattern[] = "/tmp/vesparo-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        const std::string cable = dir_ + "/bench.cable";
        vesparo::PortError error;
        drive = vesparo::CableDrive::open(cable, error);
        if (!drive) throw std::runtime_error(error.message);
        drive->setTimeout(10s);

        const std::string binary = std::string(VESPARO_BIN_DIR) + "/vesparo";
        const std::string cableOption = "--cable=" + cable;
        const std::string trace = dir_ + "/trace.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        const char* argv[] = {binary.c_str(), cableOption.c_str(), "/P1", "/D1541", "/FBENCH.D64", nullptr};
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("cannot start " + binary);
        posix_spawn_file_actions_destroy(&actions);
        drive->connect();
    }

    ~ServerProcess() {
        drive->requestJob(240);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Processor time the server has used so far.
    std::chrono::microseconds cpuTime() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string skip;
        for (int i = 0; i < 11; ++i) fields >> skip;  // state ... cmajflt
        long utime = 0, stime = 0;
        fields >> utime >> stime;
        return std::chrono::microseconds((utime + stime) * 1'000'000 / ::sysconf(_SC_CLK_TCK));
    }

    void readSector(int track, int sector) {
        drive->requestJob(1);
        drive->sendByte(static_cast<std::uint8_t>(track));
        drive->sendByte(static_cast<std::uint8_t>(sector));
        drive->requestJob(3);
        for (int i = 0; i < 257; ++i) benchmark::DoNotOptimize(drive->receiveByte());
    }

    std::unique_ptr<vesparo::CableDrive> drive;

private:
    std::string dir_;
    pid_t pid_ = -1;
};

// Bytes on the wire per sector read: job 1 (code, track, sector), job 3 (code, 256
// bytes and the checksum).
constexpr int bytesPerSectorRead = 3 + 258;

void BM_ServerSectorRead(benchmark::State& state) {
    ServerProcess server;
    int track = 1, sector = 0;
    for (auto _ : state) {
        server.readSector(track, sector);
        if (++sector == 17) {  // every track holds at least 17 sectors
            sector = 0;
            track = track % 35 + 1;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytesPerSectorRead);
    state.SetLabel("sectors read from the image file, trace to a file");
}
BENCHMARK(BM_ServerSectorRead)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// A connected server with nothing to do, then the first job after the pause.
void BM_ServerIdle(benchmark::State& state) {
    ServerProcess server;
    for (auto _ : state) {
        const auto cpuBefore = server.cpuTime();
        const auto idleStart = Clock::now();
        std::this_thread::sleep_for(3s);
        const auto idleWall = Clock::now() - idleStart;
        const auto cpuUsed = server.cpuTime() - cpuBefore;

        const auto jobStart = Clock::now();
        server.drive->requestJob(8);  // send ID: two bytes back
        server.drive->receiveByte();
        server.drive->receiveByte();
        const auto firstJob = Clock::now() - jobStart;

        state.counters["idle_cpu_percent"] =
            100.0 * static_cast<double>(cpuUsed.count()) /
            static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(idleWall).count());
        state.counters["first_job_us"] =
            static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(firstJob).count());
    }
}
BENCHMARK(BM_ServerIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
