#include "main/jobs.hpp"

#include <chrono>

#include <string>

#include "common/console.hpp"
#include "common/text.hpp"
#include "diskimage/drive_file.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/mount.hpp"
#include "diskimage/sectors.hpp"
#include "link/lines.hpp"
#include "link/protocol.hpp"
#include "link/wait.hpp"
#include "main/connection.hpp"
#include "main/imagedir.hpp"
#include "main/images.hpp"
#include "main/served.hpp"
#include "main/state.hpp"
#include "main/switches.hpp"

namespace vesparo {

// How long the drive must have been quiet before the disk it wrote is read again for
// the published snapshot: longer than the gaps between the jobs of a save.
constexpr auto snapshotAfterIdle = std::chrono::milliseconds(100);
namespace {

using console::write;
using console::writeln;

Block256& sectorBuffer() { return DriveOf(server.disk1.handle()).dDatablock; }
std::uint8_t currentTrack() { return static_cast<std::uint8_t>(server.iTrack); }

// What the drive wrote is on the disk before Busy goes high again (unless --no-sync).
bool writesOnDisk() { return !server.boSync || FlushImage(server.disk1.handle()); }

void setTrackAndSector() {
    server.iTrack = ByteIn();
    server.bSector = ByteIn();
    pBusyOut(L);
    writeln("Setting track and sector " + std::to_string(server.iTrack) + " " + std::to_string(server.bSector));
    pBusyOut(H);
}

void verification() {
    write("Verification ");
    writeln(std::to_string(ByteIn()));
}

// Jobs 3 and 9: the sector and its checksum go to the drive.
void sendSector(const char* trace) {
    pBusyOut(L);
    write(trace);
    const std::uint8_t h = readHandleForSector();
    const SectorRead read = ReadSector(h, currentTrack(), server.bSector);
    if (h == server.disk2.handle()) copyDirectorySector();
    const bool refused =
        h == server.disk1.handle() && sentAsReadError(currentTrack(), server.bSector, read == SectorRead::Done);
    served::sectorSent();
    pBusyOut(H);
    const Block256& buffer = sectorBuffer();
    std::uint8_t chk = 0;
    for (std::uint8_t byte : buffer) {
        ByteOut(byte);
        chk ^= byte;
    }
    // A sector that could not be read, or whose last write failed, reaches the drive
    // with a wrong checksum: its DOS then reports a read error, and a verify fails.
    const bool failed = read == SectorRead::Failed || refused;
    ByteOut(failed ? static_cast<std::uint8_t>(~chk) : chk);
    writeln(failed ? " done, as a read error" : " done");
}

void receiveSector() {
    write("Receiving sector.... ");
    // Received apart from the sector buffer, which may hold the cached sector: a job
    // given up half way leaves it as it was.
    Block256 received;
    for (std::uint8_t& byte : received) byte = ByteIn();
    sectorBuffer() = received;
    pBusyOut(L);
    const bool written = writeAllowed(currentTrack(), server.bSector, 1) &&
                         WriteSector(server.disk1.handle(), currentTrack(), server.bSector) && writesOnDisk();
    served::sectorsWritten(1, written);
    if (written && server.iTrack == 18 && server.bSector == 0) {  // the header sector of a 1541 disk
        InitDxx(server.disk1.handle());
        server.sBAMlabel = DriveOf(server.disk1.handle()).BAMlabel.view();
        write(screenText(server.sBAMlabel.view()) + " ");
    }
    writeln(written ? " done" : " not written");
    pBusyOut(H);
}

void moveHead() {
    const std::uint8_t b = ByteIn();
    pBusyOut(L);
    if (b > 127) {
        const int n = (256 - b) / 2;
        writeln("Move head " + std::to_string(n) + " tracks outwards");
        server.iTrack = static_cast<std::int16_t>(std::max(1, server.iTrack - n));
    } else {
        const int n = b / 2;
        writeln("Move head " + std::to_string(n) + " tracks inwards");
        server.iTrack = static_cast<std::int16_t>(std::min(40, server.iTrack + n));
    }
    pBusyOut(H);
}

void formatTrack() {
    server.iTrack = ByteIn();
    const std::string id{static_cast<char>(ByteIn()), static_cast<char>(ByteIn())};
    pBusyOut(L);
    writeln("Formatting track " + std::to_string(server.iTrack) + "....");
    sectorBuffer().fill(1);
    DriveOf(server.disk1.handle()).LastTrack = 0;  // the buffer no longer holds the cached sector
    const std::uint8_t track = currentTrack();
    const std::uint8_t sectors = MaxSectors(server.disk1.handle(), track);
    const bool allowed = writeAllowed(track, 0, sectors);
    bool formatted = allowed && sectors > 0 && Translate2AbsPos(server.disk1.handle(), track, 0) != -1;
    for (int s = 0; allowed && s < sectors; ++s)
        formatted = WriteSector(server.disk1.handle(), track, static_cast<std::uint8_t>(s)) && formatted;
    // The sectors that were written are on the disk also when others were not.
    const bool synced = writesOnDisk();
    formatted = formatted && synced;
    served::sectorsWritten(sectors, formatted);
    // The new disk ID holds only for a track that was written whole.
    if (formatted) {
        server.sBAMlabel[18] = id[0];
        server.sBAMlabel[19] = id[1];
    } else {
        writeln("Track " + std::to_string(server.iTrack) + " not formatted: the disk ID stays " +
                screenText(std::string{server.sBAMlabel[18], server.sBAMlabel[19]}));
    }
    pBusyOut(H);
}

void readHeader() {
    write("Read header: ");
    write(screenText(std::string(1, static_cast<char>(ByteIn()))) + " ");
    write(screenText(std::string(1, static_cast<char>(ByteIn()))) + " ");
    write(std::to_string(ByteIn()) + " ");
    write(std::to_string(ByteIn()));
    write("   JOBN: " + std::to_string(ByteIn()) + " ");
    for (int i = 0; i < 6; ++i) write(Dec2Hex(ByteIn(), 2) + "  ");
    writeln();
}

void sendId() {
    writeln("Send ID: " + screenText(std::string{server.sBAMlabel[18], server.sBAMlabel[19]}));
    ByteOut(static_cast<std::uint8_t>(server.sBAMlabel[18]));
    ByteOut(static_cast<std::uint8_t>(server.sBAMlabel[19]));
}

// Carries out one job; false for the quit job.
bool runJob(std::uint8_t code) {
    switch (code) {
        case job::setTrackSector: setTrackAndSector(); break;
        case job::verification: verification(); break;
        case job::sendSector: sendSector("Sending sector.... "); break;
        case job::receiveSector: receiveSector(); break;
        case job::moveHead: moveHead(); break;
        case job::formatTrack: formatTrack(); break;
        case job::readHeader: readHeader(); break;
        case job::sendId: sendId(); break;
        case job::verifySector: sendSector("Verifying sector.... "); break;
        case job::initialize: initializeWithName(); break;
        case job::imageDirectory: buildImageDirectory(); break;
        case job::quit: return false;
        default: break;  // a code without a job: the drive gets no answer
    }
    return true;
}

}  // namespace

LoopEnd jobLoop() {
    // Trace lines are flushed once the drive is idle, not one by one.
    console::flushEveryLine(false);
    struct LineFlushBack {
        ~LineFlushBack() {
            console::flush();
            console::flushEveryLine(true);
        }
    } flushBack;
    Waiter idle;
    for (;;) {
        if (connectPatternShown()) return LoopEnd::Reconnect;
        const bool jobRequested = fCmdIn() && !fErrorIn();
        const bool key = console::keyPressed();
        if (key) {
            console::discardKeys();
            throw ProgramExit{0};
        }
        if (!jobRequested) {
            checkInterrupt();
            // Once the drive is idle, a trace without a line end (a code without a job) shows.
            const bool quiet = idle.pause();
            if (quiet) console::flush();
            if (served::betweenJobs(true, quiet, quiet && idle.waited() >= snapshotAfterIdle)) return LoopEnd::Quit;
            continue;
        }
        // What other threads asked for is done before the job, also in a burst of jobs.
        if (served::betweenJobs(true, false, false)) return LoopEnd::Quit;
        idle.reset();
        pBusyOut(H);
        try {
            const std::uint8_t code = ByteIn();
            if (!job::printsNothing(code)) write(ml(std::to_string(code), 3, false) + "  ");
            if (!runJob(code)) return LoopEnd::Quit;
            served::jobDone(code);
        } catch (const DriveReconnects&) {
            // The drive was reset in the middle of the job: nothing of it is written.
            writeln("abandoned: the drive connects again");
            return LoopEnd::Reconnect;
        }
    }
}

}  // namespace vesparo
