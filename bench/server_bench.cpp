// The server against a drive played on the virtual cable, beside a minimal PC side
// (bench/minimal_pc.hpp) on the same drive side in the same run: the server's share
// of that PC side's rate for sector reads and writes (sync on and off), the time per
// synced write, the idle server's cost against a bare sleep loop and its answer within
// a burst and after long pauses, and its memory over 100,000 served sectors. The raw byte stream is in link_bench.cpp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/minimal_pc.hpp"
#include "link/cable_drive.hpp"
#include "link/lines.hpp"
#include "link/open_port.hpp"

namespace vesparo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bytes on the wire per sector: job 1 (code, track, sector) and job 3 (code, 256
// bytes, checksum) or job 4 (code, 256 bytes).
constexpr int bytesPerSectorRead = 3 + 258;
constexpr int bytesPerSectorWrite = 3 + 257;

// Processor time a process has used so far (the scheduler's count, in ns).
std::chrono::nanoseconds cpuTimeOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = 0;
    stat >> ns;
    return std::chrono::nanoseconds(ns);
}

// The drive side and every PC side run on a core each, the same two in every
// benchmark: the server and the minimal PC side then meet the same machine, and a
// move of one process to a busy core cannot tell them apart.
struct Cores {
    int drive = 0, pc = 0;
    cpu_set_t allowed;  // what the benchmark was given
    Cores() {
        CPU_ZERO(&allowed);
        ::sched_getaffinity(0, sizeof allowed, &allowed);
        std::vector<int> cpus;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
        pc = cpus.back();
        drive = cpus.size() > 1 ? cpus[cpus.size() - 2] : pc;
    }
};
const Cores cores;

void runOn(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

// Every core the benchmark was given but the drive side's (where it spins).
void runBesideTheDrive() {
    cpu_set_t set = cores.allowed;
    if (CPU_COUNT(&set) > 1) CPU_CLR(cores.drive, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

// A PC side in a process of its own (on the PC's core), on a fresh cable in a fresh
// folder, connected to the drive side that this process plays (on the drive's core).
class PcSide {
public:
    // The real server; its trace goes to a file, as a user's terminal would take it.
    // Unpinned, it runs wherever the system puts it, but on the drive side's core.
    explicit PcSide(const std::vector<std::string>& options, bool pinned = true) {
        makeFolder();
        const std::string binary = std::string(VESPARO_BIN_DIR) + "/vesparo";
        std::vector<std::string> args = {binary, "--cable=" + cable(), "/P1", "/D1541", "/FBENCH.D64"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const std::string trace = dir_ + "/trace.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        // A process started inherits the cores of the thread that starts it.
        if (pinned)
            runOn(cores.pc);
        else
            runBesideTheDrive();
        const int failed = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
        runOn(cores.drive);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) throw std::runtime_error("cannot start " + binary);
        drive->connect();
    }

    // The minimal PC side.
    PcSide() {
        makeFolder();
        pid_ = ::fork();
        if (pid_ == 0) {
            runOn(cores.pc);
            try {
                bench::serveFromMemory(cable());
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        runOn(cores.drive);
        drive->connect();
    }

    ~PcSide() {
        drive->requestJob(240);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void readSector(int track, int sector) {
        setTrack(track, sector);
        drive->requestJob(3);
        for (int i = 0; i < 257; ++i) benchmark::DoNotOptimize(drive->receiveByte());
    }

    void writeSector(int track, int sector) {
        setTrack(track, sector);
        drive->requestJob(4);
        for (int i = 0; i < 256; ++i) drive->sendByte(static_cast<std::uint8_t>(i ^ track));
    }

    // Processor time the PC side has used so far.
    std::chrono::nanoseconds cpuTime() const { return cpuTimeOf(pid_); }

    // The peak resident size so far, in kB.
    long peakResidentKb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }

    std::unique_ptr<CableDrive> drive;

private:
    void makeFolder() {
        char pattern[] = "/tmp/vesparo-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        PortError error;
        drive = CableDrive::open(cable(), error);
        if (!drive) throw std::runtime_error(error.message);
        drive->setTimeout(30s);
    }
    std::string cable() const { return dir_ + "/bench.cable"; }
    void setTrack(int track, int sector) {
        drive->requestJob(1);
        drive->sendByte(static_cast<std::uint8_t>(track));
        drive->sendByte(static_cast<std::uint8_t>(sector));
    }

    std::string dir_;
    pid_t pid_ = -1;
};

// Walks the disk: every track holds at least 17 sectors.
struct SectorWalk {
    int track = 1, sector = 0;
    void next() {
        if (++sector == 17) {
            sector = 0;
            track = track % 35 + 1;
        }
    }
};

enum class Transfer { read, write };

// `count` sectors through `side`; the time they took. One sector first, not timed,
// wakes a side that went to sleep while the other one worked.
Clock::duration transfer(PcSide& side, Transfer what, int count) {
    SectorWalk walk;
    side.readSector(18, 0);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i, walk.next()) {
        if (what == Transfer::read)
            side.readSector(walk.track, walk.sector);
        else
            side.writeSector(walk.track, walk.sector);
    }
    return Clock::now() - start;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The server and the minimal PC side take turns with the same drive side, a round of
// sectors each, so that both see the same machine; the figures are over all rounds.
// The share is the minimal PC side's time over the server's for the same sectors.
void BM_ServerShareOfMinimalPc(benchmark::State& state, Transfer what, bool sync) {
    PcSide minimal;
    PcSide server(sync ? std::vector<std::string>{} : std::vector<std::string>{"--no-sync"});
    const int round = static_cast<int>(state.range(0));
    transfer(minimal, what, 50);
    transfer(server, what, 50);
    Clock::duration minimalTime{}, serverTime{};
    for (auto _ : state) {
        minimalTime += transfer(minimal, what, round);
        serverTime += transfer(server, what, round);
    }
    const double sectors = static_cast<double>(state.iterations()) * round;
    const double bytes = sectors * (what == Transfer::read ? bytesPerSectorRead : bytesPerSectorWrite);
    state.counters["minimal_pc_MBps"] = bytes / seconds(minimalTime) / 1e6;
    state.counters["server_MBps"] = bytes / seconds(serverTime) / 1e6;
    state.counters["server_share_pct"] = 100.0 * seconds(minimalTime) / seconds(serverTime);
    state.counters["server_us_per_sector"] = 1e6 * seconds(serverTime) / sectors;
    state.counters["minimal_pc_us_per_sector"] = 1e6 * seconds(minimalTime) / sectors;
}
BENCHMARK_CAPTURE(BM_ServerShareOfMinimalPc, reads, Transfer::read, true)
    ->Arg(200)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ServerShareOfMinimalPc, writes_no_sync, Transfer::write, false)
    ->Arg(200)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ServerShareOfMinimalPc, writes_synced, Transfer::write, true)
    ->Arg(100)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The raw byte stream on the same two cores: a PC side that does nothing but send
// bytes with the byte handshake, no job around them, against the same drive side.
void BM_RawStreamOnTheSameCores(benchmark::State& state) {
    char pattern[] = "/tmp/vesparo-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::string dir = pattern;
    const std::string cable = dir + "/bench.cable";
    PortError error;
    auto drive = CableDrive::open(cable, error);
    if (!drive) throw std::runtime_error(error.message);
    drive->setTimeout(30s);
    const long total = static_cast<long>(state.max_iterations) * bytesPerSectorRead;
    const pid_t pc = ::fork();
    if (pc == 0) {
        runOn(cores.pc);
        PortError childError;
        const auto port = openCablePort(cable, childError);
        if (!port) ::_exit(1);
        attachPort(*port);
        bLPTctrl = 0xFF;
        ParallelInput();
        pBusyOut(H);
        pCmdOut(H);
        pDataOut(H);
        pErrorOut(H);
        for (long i = 0; i < total; ++i) ByteOut(static_cast<std::uint8_t>(i));
        ::_exit(0);
    }
    runOn(cores.drive);
    // A new cable shows the PC's Data line low: the PC side must be idle first.
    const auto deadline = Clock::now() + 10s;
    while (!(drive->pcLineHigh(cableData) && drive->pcDataInput()) && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    for (auto _ : state)
        for (int i = 0; i < bytesPerSectorRead; ++i) benchmark::DoNotOptimize(drive->receiveByte());
    int status = 0;
    ::waitpid(pc, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    state.SetBytesProcessed(state.iterations() * bytesPerSectorRead);
    state.SetLabel("time per 261 bytes, a sector read's worth");
}
BENCHMARK(BM_RawStreamOnTheSameCores)->Iterations(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Job 8 after a pause: the time from the request until the server takes the job code,
// watched by a spinning drive side (the drive side's own waits would otherwise add
// their sleep to the figure); then the job is finished the usual way. Negative when
// the server did not answer within a second.
double answerToJobRequest(CableDrive& drive) {
    const auto start = Clock::now();
    drive.pull(cableCmd);
    drive.driveData(8);
    drive.pull(cableData);
    while (drive.pcLineHigh(cableData))
        if (Clock::now() - start > 1s) return -1;
    const double answer = 1e6 * seconds(Clock::now() - start);
    drive.undriveData();
    drive.release(cableData | cableCmd);
    while (!drive.pcLineHigh(cableData) && drive.pcDataInput()) {
    }
    drive.receiveByte();
    drive.receiveByte();
    return answer;
}

// A process that does nothing but sleep in steps of 0.4 ms, the yardstick of the idle
// cost: what polling at that rate costs on this machine by itself.
pid_t startBareSleepLoop() {
    runBesideTheDrive();
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;) std::this_thread::sleep_for(400us);
    }
    runOn(cores.drive);
    return pid;
}

struct AnswerTimes {
    double median = 0, p99 = 0, max = 0;
    bool answered = true;
};

// The server's answer to `probes` job requests, each after `pause`.
AnswerTimes answersAfter(CableDrive& drive, Clock::duration pause, int probes) {
    std::vector<double> answers;
    for (int i = 0; i < probes; ++i) {
        std::this_thread::sleep_for(pause);
        answers.push_back(answerToJobRequest(drive));
    }
    std::sort(answers.begin(), answers.end());
    return {answers[answers.size() / 2], answers[answers.size() * 99 / 100], answers.back(), answers.front() >= 0};
}

// A connected server with nothing to do: after a second and a half without a job (it
// then polls seldom), its processor time per second idle over four seconds, beside a
// bare loop of 0.4 ms sleeps measured over the same seconds. Then its answer to a job:
// within a burst (0.1 ms after the last job), after pauses of 100 ms, and the first job
// after pauses of 1.5 s. The server is not pinned: its wake-up must not wait for
// whatever else runs on one chosen core.
void BM_ServerIdle(benchmark::State& state) {
    PcSide server(std::vector<std::string>{}, false);
    server.readSector(18, 0);
    for (auto _ : state) {
        const pid_t bareLoop = startBareSleepLoop();
        std::this_thread::sleep_for(1500ms);
        const auto serverBefore = server.cpuTime();
        const auto bareBefore = cpuTimeOf(bareLoop);
        const auto idleStart = Clock::now();
        std::this_thread::sleep_for(4s);
        const double idleSeconds = seconds(Clock::now() - idleStart);
        const auto serverUsed = server.cpuTime() - serverBefore;
        const auto bareUsed = cpuTimeOf(bareLoop) - bareBefore;
        ::kill(bareLoop, SIGKILL);
        ::waitpid(bareLoop, nullptr, 0);

        const AnswerTimes burst = answersAfter(*server.drive, 100us, 200);
        const AnswerTimes after100ms = answersAfter(*server.drive, 100ms, 20);
        const AnswerTimes afterIdle = answersAfter(*server.drive, 1500ms, 8);
        if (!burst.answered || !after100ms.answered || !afterIdle.answered)
            state.SkipWithError("the server did not answer within a second");
        const auto perSecond = [&](std::chrono::nanoseconds used) {
            return std::chrono::duration<double, std::micro>(used).count() / idleSeconds;
        };
        state.counters["idle_cpu_us_per_s"] = perSecond(serverUsed);
        state.counters["bare_0.4ms_sleep_loop_cpu_us_per_s"] = perSecond(bareUsed);
        state.counters["idle_cpu_pct"] = perSecond(serverUsed) / 1e4;
        state.counters["burst_job_us_median"] = burst.median;
        state.counters["burst_job_us_p99"] = burst.p99;
        state.counters["burst_job_us_max"] = burst.max;
        state.counters["after_100ms_us_median"] = after100ms.median;
        state.counters["after_100ms_us_max"] = after100ms.max;
        state.counters["after_1.5s_us_median"] = afterIdle.median;
        state.counters["after_1.5s_us_max"] = afterIdle.max;
    }
}
BENCHMARK(BM_ServerIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Memory while serving: the peak resident size after a warm-up of 1,000 sectors and
// after 100,000 more (nine reads to a write; writes without sync, to keep the run short).
void BM_ServerMemoryFlat(benchmark::State& state) {
    PcSide server(std::vector<std::string>{"--no-sync"});
    const auto serve = [&](int count) {
        SectorWalk walk;
        for (int i = 0; i < count; ++i, walk.next()) {
            if (i % 10 == 9)
                server.writeSector(walk.track, walk.sector);
            else
                server.readSector(walk.track, walk.sector);
        }
    };
    for (auto _ : state) {
        serve(1000);
        const long warm = server.peakResidentKb();
        serve(100'000);
        const long after = server.peakResidentKb();
        state.counters["peak_rss_kB_after_warmup"] = static_cast<double>(warm);
        state.counters["peak_rss_kB_after_100k"] = static_cast<double>(after);
        state.counters["growth_kB"] = static_cast<double>(after - warm);
        if (after > warm) state.SkipWithError("the peak resident size grew while serving");
    }
}
BENCHMARK(BM_ServerMemoryFlat)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vesparo
